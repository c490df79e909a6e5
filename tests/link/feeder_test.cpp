// The feeder thread against the peer server: the exact sequence the server
// records for each kind of session, stops at every stage, and the failures.
#include "state/shell_state.h"
#include "link/feeder.h"
#include "link/server_link.h"
#include "link/unit_reader.h"
#include "link/link_report.h"
#include "tests/support/ui_headless.h"
#include "platform/kernel.h"
#include "server/record.h"
#include "tests/link/peer_connect.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::vector<std::string> Lines;

#ifdef _WIN32
// mingw's C99 printf (%zu), which is what vsnprintf is there.
std::string fmt(const char *f, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
#endif
std::string fmt(const char *f, ...) {
    char buf[512];
    va_list a;
    va_start(a, f);
    vsnprintf(buf, sizeof buf, f, a);
    va_end(a);
    return buf;
}

std::string reset_line(uint32_t pid, uint32_t kind) {
    return fmt("reset-stream pid=%u length=0 params=1,0,%u,0,0,0,0,0,0", pid, kind);
}
std::string ack_line(uint32_t pid) {
    return fmt("reset-ack pid=%u", pid);
}
std::string unit_line(uint32_t pid, const Bytes &unit) {
    return fmt("decode-unit pid=%u length=%zu fnv1a64=%016llx", pid, unit.size(),
               (unsigned long long)record_fnv1a64(unit.data(), unit.size()));
}
std::string end_line(uint32_t pid, uint32_t length) {
    return fmt("end-of-stream pid=%u length=%u", pid, length);
}

// True when this process still holds a descriptor on the file.
#ifdef _WIN32
// Windows lists no handles; an open without sharing fails while any holder
// has the file open.
bool file_is_open(const std::string &path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
}
#else
bool file_is_open(const std::string &path) {
    DIR *d = opendir("/proc/self/fd");
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        char link[4096];
        std::string p = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n > 0) {
            link[n] = '\0';
            found = found || path == link;
        }
    }
    closedir(d);
    return found;
}
#endif

const Bytes kStream = {0xff, 0, 0, 1, 0x67, 0xaa, 0, 0, 0, 1, 0x68, 0, 0, 1, 0x65, 0x88, 0x99};
const Bytes kUnit1 = {0, 0, 1, 0x67, 0xaa, 0};
const Bytes kUnit2 = {0, 0, 1, 0x68};
const Bytes kUnit3 = {0, 0, 1, 0x65, 0x88, 0x99};

// Starts FeederThread.
PlatHandle Launch() {
    PlatHandle h = plat_thread_start(FeederThread, NULL);
    EXPECT_NE(h, PLAT_NO_HANDLE);
    return h;
}

// Waits (hang guard only) for the thread to end.
bool Ended(PlatHandle h) {
    bool ended = plat_wait_one(h, 10000) == 0;
    plat_close(h);
    return ended;
}

class Feeder : public testing::Test {
  protected:
    void Start(const std::vector<std::string> &args) {
        ASSERT_NO_FATAL_FAILURE(peer_connect(&peer, &session, args));
        headless_reset();
        LinkReport = LinkShowReport; // the client's message boxes
        MainWindow = (PlatWindow *)0x4d57;
        me = plat_process_id();
    }
    void TearDown() override {
        DisconnectFromServer();
        peer_stop(&peer);
        EXPECT_TRUE(session_objects(session).empty()) << "objects left in /dev/shm";
        for (const std::string &p : files) {
            unlink(p.c_str());
        }
        MainWindow = NULL;
    }
    std::string File(const Bytes &bytes) {
        files.push_back(write_temp_file(bytes));
        return files.back();
    }
    void Choose(const std::string &path, uint32_t kind) {
        snprintf(StreamFileName, sizeof StreamFileName, "%s", path.c_str());
        StreamKind = kind;
    }
    bool RunSession() {
        return Ended(Launch());
    }
    Lines Record() {
        return peer_record(&peer);
    }
    std::string session;
    Peer peer = {-1, "", ""};
    std::vector<std::string> files;
    uint32_t me = 0;
};

TEST_F(Feeder, NormalFileThenEmptyFile) {
    Start({});
    Choose(File(kStream), STREAM_KIND_MPEG1);
    ASSERT_TRUE(RunSession());
    // Then a session that sends no unit: UnitLength still holds the 0 of its
    // ResetStream, not the last unit's count.
    Choose(File({}), STREAM_KIND_VC1);
    ASSERT_TRUE(RunSession());
    Lines expect = {// First session: ClientProcessId still holds the server's 0.
                    reset_line(0, 2),      ack_line(0),           unit_line(me, kUnit1),
                    unit_line(me, kUnit2), unit_line(me, kUnit3), end_line(me, 6),
                    reset_line(me, 1),     ack_line(me),          end_line(me, 0)};
    EXPECT_EQ(Record(), expect);
    EXPECT_EQ(StreamFile, nullptr);
    EXPECT_FALSE(file_is_open(files[0]));
    EXPECT_EQ(headless_message_count(), 0u);
}

TEST_F(Feeder, FilesWithoutUnits) {
    Start({});
    const Bytes cases[] = {{}, {0x00, 0x00, 0x02, 0x00, 0x01, 0x47}};
    for (const Bytes &file : cases) {
        Choose(File(file), STREAM_KIND_AVC);
        ASSERT_TRUE(RunSession());
    }
    Lines expect = {reset_line(0, 0),  ack_line(0),  end_line(me, 0),
                    reset_line(me, 0), ack_line(me), end_line(me, 0)};
    EXPECT_EQ(Record(), expect);
}

// With a late acknowledgement the id must still be the old one when the
// server acknowledges: it is written only after the acknowledgement.
TEST_F(Feeder, ProcessIdWrittenAfterTheAcknowledgement) {
    Start({"--ack-delay-ms", "300"});
    SharedView->ClientProcessId = 4242; // what the server left there
    Choose(File(kStream), STREAM_KIND_MPEG2);
    ASSERT_TRUE(RunSession());
    Lines r = Record();
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], reset_line(4242, 3));
    EXPECT_EQ(r[1], ack_line(4242));
    EXPECT_EQ(r[2], unit_line(me, kUnit1));
}

TEST_F(Feeder, FileThatCannotBeOpened) {
    Start({});
    // No file chosen (or the dialog cancelled), a missing file, a folder.
    const char *names[] = {"", "/nonexistent/zendral/stream.264", "/tmp"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        headless_reset();
        LinkReport = LinkShowReport; // the client's message boxes
        Choose(name, STREAM_KIND_AVC);
        ASSERT_TRUE(RunSession());
        ASSERT_EQ(headless_message_count(), 1u);
        HeadlessMessage m;
        ASSERT_EQ(headless_message_get(0, &m), 0);
        EXPECT_STREQ(m.text, "Failed to open input file.");
        EXPECT_STREQ(m.caption, "Client");
        EXPECT_EQ(m.owner, MainWindow);
        EXPECT_EQ(StreamFile, nullptr);
    }
    EXPECT_TRUE(Record().empty()) << "the server saw something of the session";
    EXPECT_EQ(plat_wait_one(QorStopDecoding, 0), PLAT_WAIT_TIMEOUT);
}

struct StopCase {
    const char *name;
    bool empty_file;      // false: stop while waiting after a DecodeUnit
    const char *wait_for; // record line that shows where the feeder is
};

TEST_F(Feeder, StopWhileWaitingForTheServer) {
    Start({"--no-done"});
    const StopCase cases[] = {
        {"after a DecodeUnit", false, "decode-unit"},
        {"after EndOfStream", true, "end-of-stream"},
    };
    size_t seen = 0;
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = File(c.empty_file ? Bytes{} : kStream);
        Choose(path, STREAM_KIND_AVC);
        PlatHandle h = Launch();
        ASSERT_TRUE(peer_wait_for_line(&peer, c.wait_for));
        plat_event_set(FeederStopEvent);
        ASSERT_TRUE(Ended(h));
        EXPECT_EQ(StreamFile, nullptr);
        EXPECT_FALSE(file_is_open(path));
        Lines r = Record();
        ASSERT_EQ(r.size(), seen + 3);
        EXPECT_EQ(r[seen + 2].rfind(c.wait_for, 0), 0u) << "nothing is sent after the stop";
        seen = r.size();
        // What StopSession does after the threads have ended.
        plat_event_set(QorStopDecoding);
        AwaitResetAck(MainWindow);
        ASSERT_TRUE(peer_wait_for_line(&peer, "reset-ack"));
        seen = Record().size();
    }
    EXPECT_EQ(headless_message_count(), 0u);
}

// A stop while the feeder polls for the acknowledgement ends the session at
// once, before any unit.
TEST_F(Feeder, StopDuringTheResetPoll) {
    Start({"--no-ack"});
    Choose(File(kStream), STREAM_KIND_AVC);
    PlatHandle h = Launch();
    ASSERT_TRUE(peer_wait_for_line(&peer, "reset-held"));
    plat_event_set(FeederStopEvent);
    ASSERT_TRUE(Ended(h));
    EXPECT_EQ(Record(), (Lines{reset_line(0, 0), "reset-held"}));
    EXPECT_EQ(headless_message_count(), 0u);
    EXPECT_EQ(StreamFile, nullptr);
}

// A stop already pending when the session starts: no unit is sent, whether
// the acknowledgement comes first or not.
TEST_F(Feeder, StopPendingAtTheStart) {
    Start({});
    Choose(File(kStream), STREAM_KIND_AVC);
    plat_event_set(FeederStopEvent);
    ASSERT_TRUE(RunSession());
    // The feeder may end before the server has acknowledged.
    ASSERT_TRUE(peer_wait_for_line(&peer, "reset-ack"));
    EXPECT_EQ(Record(), (Lines{reset_line(0, 0), ack_line(0)}));
}

// An unanswered reset request: one message after the poll, then the
// session goes on as if acknowledged.
TEST_F(Feeder, NoAcknowledgementShowsOneMessage) {
    Start({"--no-ack"});
    Choose(File(kStream), STREAM_KIND_AVC);
    ASSERT_TRUE(RunSession());
    ASSERT_EQ(headless_message_count(), 1u);
    HeadlessMessage m;
    headless_message_get(0, &m);
    EXPECT_STREQ(m.text, "Server did not respond to our reset request!");
    EXPECT_EQ(m.owner, MainWindow);
    Lines expect = {reset_line(0, 0),      "reset-held",          unit_line(me, kUnit1),
                    unit_line(me, kUnit2), unit_line(me, kUnit3), end_line(me, 6)};
    EXPECT_EQ(Record(), expect);
}

// A wait that fails (here: a QorDone handle that no longer exists) is not
// taken for QorDone: the command fields may still be the server's.
TEST_F(Feeder, FailedWaitEndsTheSession) {
    Start({});
    PlatHandle real_done = QorDone;
    QorDone = plat_event_create(NULL, 0, 0, NULL);
    plat_close(QorDone);
    std::string path = File(kStream);
    Choose(path, STREAM_KIND_AVC);
    bool ended = RunSession();
    QorDone = real_done;
    ASSERT_TRUE(ended);
    ASSERT_TRUE(peer_wait_for_line(&peer, "decode-unit"));
    plat_sleep_ms(100); // time for a wrongly sent second command to show
    EXPECT_EQ(Record(), (Lines{reset_line(0, 0), ack_line(0), unit_line(me, kUnit1)}));
    EXPECT_EQ(StreamFile, nullptr);
    EXPECT_FALSE(file_is_open(path));
}

// ---- the feeder's waits against the test itself as the server ----------------
//
// No peer process: the test owns the block and the events, so it can have
// them set in exactly the order a case needs. The give-up message of an
// unanswered reset poll runs its hook on the feeder thread, right before the
// feeder's own stop check and its first unit: the one moment at which a
// test can act in step with the feeder.

SharedBlock g_waits_block; // the feeder's SharedView in these tests
PlatHandle g_waits_stop;   // FeederStopEvent, for the hooks
PlatHandle g_waits_exec;   // the real QorExec, restored after a case aliased it

// A stop that comes while the give-up message is open.
void stop_during_the_message(const HeadlessMessage *) {
    plat_event_set(g_waits_stop);
}

// From the next command on, each QorExec signals the stop instead: the
// stop then stands at the feeder's wait for that command's QorDone.
void stop_with_the_next_command(const HeadlessMessage *) {
    QorExec = g_waits_stop;
}

void thread_that_ends_at_once(void *) {}

class FeederWaits : public testing::Test {
  protected:
    void SetUp() override {
        headless_reset();
        LinkReport = LinkShowReport; // the client's message boxes
        memset(&g_waits_block, 0, sizeof g_waits_block);
        SharedView = &g_waits_block;
        QorExec = g_waits_exec = plat_event_create(NULL, 0, 0, NULL);
        QorDone = plat_event_create(NULL, 0, 0, NULL);
        QorStopDecoding = plat_event_create(NULL, 1, 0, NULL);
        FeederStopEvent = g_waits_stop = plat_event_create(NULL, 0, 0, NULL);
        MainWindow = (PlatWindow *)0x4d57;
        path = write_temp_file(kStream);
        snprintf(StreamFileName, sizeof StreamFileName, "%s", path.c_str());
        StreamKind = STREAM_KIND_AVC;
    }
    void TearDown() override {
        headless_set_message_hook(NULL);
        PlatHandle *events[] = {&QorDone, &QorStopDecoding, &FeederStopEvent};
        for (PlatHandle *h : events) {
            plat_close(*h);
            *h = PLAT_NO_HANDLE;
        }
        plat_close(g_waits_exec);
        QorExec = g_waits_exec = g_waits_stop = PLAT_NO_HANDLE;
        SharedView = NULL;
        MainWindow = NULL;
        unlink(path.c_str());
    }
    // The server's side of the reset: takes ResetStream's QorExec, then
    // clears the reset request once it stands. `answer_too`: a server that
    // also sets QorDone for ResetStream, which the feeder does not wait for.
    void AcknowledgeTheReset(bool answer_too) {
        ASSERT_EQ(plat_wait_one(QorExec, 10000), 0);
        EXPECT_EQ(SharedView->Command, (uint32_t)ResetStream);
        if (answer_too)
            plat_event_set(QorDone);
        ASSERT_EQ(plat_wait_one(QorStopDecoding, 10000), 0); // manual-reset: not consumed
        plat_event_reset(QorStopDecoding);
    }
    void ExpectUnitOne() {
        EXPECT_EQ(SharedView->Command, (uint32_t)DecodeUnit);
        ASSERT_EQ(SharedView->UnitLength, kUnit1.size());
        EXPECT_EQ(memcmp(SharedView->UnitArea, kUnit1.data(), kUnit1.size()), 0);
    }
    std::string path;
};

// The stop check with a zero time-out after the reset poll: a stop that
// came while the poll's message box was open ends the session before any
// unit is written.
TEST_F(FeederWaits, StopDuringTheGiveUpMessageEndsTheSessionBeforeAnyUnit) {
    headless_set_message_hook(stop_during_the_message);
    ASSERT_TRUE(Ended(Launch()));
    ASSERT_EQ(headless_message_count(), 1u); // the poll gave up; nobody acknowledged
    EXPECT_EQ(SharedView->Command, (uint32_t)ResetStream) << "a unit went out after the stop";
    EXPECT_EQ(SharedView->UnitLength, 0u);
    EXPECT_EQ(plat_wait_one(FeederStopEvent, 0), PLAT_WAIT_TIMEOUT) << "stop not consumed";
    EXPECT_EQ(StreamFile, nullptr);
}

// The wait for QorDone lists FeederStopEvent first: with both signalled the
// stop wins. QorDone here is an ended thread's handle, which is signalled at
// every wait whatever the feeder clears, and the stop comes with the first
// unit's command, so both stand when the feeder waits for its answer.
TEST_F(FeederWaits, StopWinsOverQorDoneWhenBothAreSet) {
    PlatHandle real_done = QorDone;
    PlatHandle ended_thread = plat_thread_start(thread_that_ends_at_once, NULL);
    ASSERT_NE(ended_thread, PLAT_NO_HANDLE);
    ASSERT_EQ(plat_wait_one(ended_thread, 10000), 0);
    QorDone = ended_thread;
    headless_set_message_hook(stop_with_the_next_command);
    bool ended = Ended(Launch());
    QorDone = real_done;
    plat_close(ended_thread);
    ASSERT_TRUE(ended);
    ExpectUnitOne(); // QorDone taken first would have sent every unit and EndOfStream
    EXPECT_EQ(plat_wait_one(FeederStopEvent, 0), PLAT_WAIT_TIMEOUT) << "stop not consumed";
}

// A stop and the server's answer together: the session ends at the stop and
// leaves QorDone set, as the server's answer to a command that nobody waits
// for any more; only the next command clears it.
TEST_F(FeederWaits, StopLeavesTheServersAnswerSet) {
    PlatHandle h = Launch();
    AcknowledgeTheReset(false);
    ASSERT_EQ(plat_wait_one(QorExec, 10000), 0);
    plat_event_set(FeederStopEvent);
    plat_event_set(QorDone);
    ASSERT_TRUE(Ended(h));
    ExpectUnitOne();
    EXPECT_EQ(plat_wait_one(QorDone, 0), 0) << "QorDone was consumed or cleared";
    EXPECT_EQ(headless_message_count(), 0u);
}

// QorDone is cleared right before every QorExec: an answer that stands from
// before (here a server that answers ResetStream too) must not be taken for
// the answer to the next command, or the feeder would write the next unit
// into fields the server still reads.
TEST_F(FeederWaits, QorDoneIsClearedBeforeEveryQorExec) {
    PlatHandle h = Launch();
    AcknowledgeTheReset(true);
    const uint32_t commands[] = {DecodeUnit, DecodeUnit, DecodeUnit, EndOfStream};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(testing::Message() << "command " << i);
        ASSERT_EQ(plat_wait_one(QorExec, 10000), 0);
        EXPECT_EQ(plat_wait_one(QorDone, 0), PLAT_WAIT_TIMEOUT) << "QorDone stood at QorExec";
        if (i == 0) {
            // Unanswered, the feeder must stay at this command.
            EXPECT_EQ(plat_wait_one(QorExec, 200), PLAT_WAIT_TIMEOUT) << "a second command";
            ExpectUnitOne();
        }
        EXPECT_EQ(SharedView->Command, commands[i]);
        plat_event_set(QorDone);
    }
    ASSERT_TRUE(Ended(h));
    EXPECT_EQ(headless_message_count(), 0u);
}

} // namespace
