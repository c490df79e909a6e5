// zendral-server as a child process: shutdown, refusals, and its answers to
// commands and requests, including hostile ones.
#include "link/server_link.h"
#include "wire/shared_block.h"
#include "platform/kernel.h"
#include "server/record.h"
#include "tests/link/peer_connect.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

namespace {

typedef std::vector<std::string> Lines;

class Server : public testing::Test {
  protected:
    // Connects through peer_connect, which fills in both peer and session, then notes this
    // process's id. Send puts that id in ClientProcessId, and the server's record lines show it
    // again as pid=.
    void Start(const std::vector<std::string> &args) {
        ASSERT_NO_FATAL_FAILURE(peer_connect(&peer, &session, args));
        me = plat_process_id();
    }
    // Runs after each test of the fixture, so a server that crashed or failed midway is caught
    // here even if the test body passed. The client side lets go first, then the child is stopped,
    // and only then can the session be expected to hold no objects. A pid of -1 means no child was
    // started, so there is nothing to stop.
    void TearDown() override {
        DisconnectFromServer();
        if (peer.pid > 0) {
            int status = peer_stop(&peer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_TRUE(session_objects(session).empty()) << "objects left in /dev/shm";
    }
    // Writes a command as the feeder would and waits for QorDone.
    int32_t Send(uint32_t command, uint32_t length, uint32_t wait_ms = 10000) {
        // The fields must be in place before QorExec is set, since that event tells the server to
        // read them. Send leaves UnitArea alone, so the caller fills it beforehand.
        SharedView->ClientProcessId = me;
        SharedView->Command = command;
        SharedView->UnitLength = length;
        // Clears a QorDone left set by an earlier command. Otherwise the wait below could return 0
        // at once, before this command was handled.
        plat_event_reset(QorDone);
        plat_event_set(QorExec);
        return plat_wait_one(QorDone, wait_ms);
    }
    // Asks for one picture. A result of 0 means QorAvailable came within wait_ms, after which the
    // tests read FrameHeader and PictureArea.
    int32_t Request(uint32_t wait_ms = 10000) {
        plat_event_set(QorRequested);
        return plat_wait_one(QorAvailable, wait_ms);
    }
    std::string session;
    Peer peer = {-1, "", ""};
    uint32_t me = 0;
};

TEST(ServerProcess, SignalsShutDownCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // A fresh session for each signal, so that objects left after SIGTERM could not disturb
        // the SIGINT round.
        std::string session = test_unique_session();
        Peer peer = {-1, "", ""};
        ASSERT_EQ(peer_start(&peer, session, {}), 0);
        EXPECT_EQ(session_objects(session).size(), 7u)
            << "the block, five events, the presence mark";
        int status = peer_stop(&peer, sig);
        // WIFEXITED tells a normal exit from death by the signal itself: the server has to handle
        // the signal and return 0.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(session_objects(session).empty());
    }
}

TEST(ServerProcess, SecondServerInTheSameSessionRefuses) {
    std::string session = test_unique_session();
    Peer peer = {-1, "", ""};
    ASSERT_EQ(peer_start(&peer, session, {}), 0);
    // Exit code 1 stands for a session already served, as against 2 for options that are refused
    // (see BadOptionsAreRefused).
    EXPECT_EQ(peer_run_to_exit(session, {"--backend", "synth"}), 1);
    EXPECT_EQ(session_objects(session).size(), 7u) << "the first server's objects stay";
    int status = peer_stop(&peer);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(session_objects(session).empty());
}

PlatBlock *probe_block;
// Thread body. It keeps the probe's block open for 60 ms so that the server's start overlaps with
// it, then closes it. probe_block is assigned before the thread starts.
void release_probe(void *) {
    plat_sleep_ms(60);
    plat_block_close(probe_block);
}

// A client that starts while no server runs holds a fresh block for an
// instant; a server starting just then must not take it for a rival.
TEST(ServerProcess, StartsAfterAClientProbe) {
    std::string session = test_unique_session();
    // Puts this process in the session the server will be given. Without it the block would be
    // created under another session's name and the server would never meet it.
    ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
    int existed = 1;
    probe_block = plat_block_create("QorSharedMem", SHARED_BLOCK_SIZE, &existed);
    ASSERT_NE(probe_block, nullptr);
    ASSERT_EQ(existed, 0);
    PlatHandle releaser = plat_thread_start(release_probe, NULL);
    Peer peer = {-1, "", ""};
    EXPECT_EQ(peer_start(&peer, session, {}), 0);
    // Waits for the thread to end, so that the probe's own handle is closed before the session is
    // checked for leftovers.
    EXPECT_EQ(plat_wait_one(releaser, 10000), 0);
    plat_close(releaser);
    peer_stop(&peer);
    EXPECT_TRUE(session_objects(session).empty());
}

TEST(ServerProcess, BadOptionsAreRefused) {
    const std::vector<std::string> cases[] = {
        {"--frobnicate"},
        {"--backend", "nope"},
        {"--width", "641"},                      // odd
        {"--width", "640", "--pitch", "320"},    // pitch below width
        {"--width", "4096", "--height", "1088"}, // beyond the picture area
        {"--short-block", "0"},
        {"--short-block", "13828120"},
        {"--ack-delay-ms", "-5"},
        {"--height"},
    };
    for (const std::vector<std::string> &args : cases) {
        // The trace shows just the first option and its value, so the pitch case appears as
        // "--width 640".
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        std::string session = test_unique_session();
        // peer_run_to_exit expects the process to end by itself. The check after it shows that a
        // refusal leaves no shared objects behind.
        EXPECT_EQ(peer_run_to_exit(session, args), 2);
        EXPECT_TRUE(session_objects(session).empty());
    }
}

TEST_F(Server, AnswersCommands) {
    Start({});
    // ResetStream and its request: acknowledged; no QorDone for it.
    ResetParams p = {1, 0, 3, {0, 0, 0, 0, 0, 0}};
    memcpy(SharedView->UnitArea, &p, sizeof p);
    // Written by hand because Send would wait for a QorDone that ResetStream does not get. Nothing
    // in this test has set ClientProcessId yet, which is why the two reset lines are expected with
    // pid=0.
    SharedView->Command = ResetStream;
    SharedView->UnitLength = 0;
    plat_event_reset(QorDone);
    plat_event_set(QorExec);
    plat_event_set(QorStopDecoding);
    AwaitResetAck(NULL);
    // The acknowledgement is the server clearing QorStopDecoding. A wait of 0 ms just reads the
    // state, and a timeout means the event is clear.
    EXPECT_EQ(plat_wait_one(QorStopDecoding, 0), PLAT_WAIT_TIMEOUT);

    const uint8_t unit[] = {0, 0, 1, 0x65, 0x11, 0x22};
    memcpy(SharedView->UnitArea, unit, sizeof unit);
    ASSERT_EQ(Send(DecodeUnit, sizeof unit), 0);
    // The largest unit the area holds.
    memset(SharedView->UnitArea, 0x5a, UNIT_AREA_SIZE);
    // The upper limit is inclusive: UNIT_AREA_SIZE is accepted here, while one byte more is
    // rejected in HostileCommands.
    ASSERT_EQ(Send(DecodeUnit, UNIT_AREA_SIZE), 0);
    ASSERT_EQ(Send(EndOfStream, UNIT_AREA_SIZE), 0);

    char line[200];
    Lines expect;
    snprintf(line, sizeof line, "reset-stream pid=%u length=0 params=1,0,3,0,0,0,0,0,0", 0u);
    expect.push_back(line);
    snprintf(line, sizeof line, "reset-ack pid=%u", 0u);
    expect.push_back(line);
    snprintf(line, sizeof line, "decode-unit pid=%u length=6 fnv1a64=%016llx", me,
             (unsigned long long)record_fnv1a64(unit, sizeof unit));
    expect.push_back(line);
    snprintf(line, sizeof line, "decode-unit pid=%u length=%u fnv1a64=%016llx", me, UNIT_AREA_SIZE,
             (unsigned long long)record_fnv1a64(SharedView->UnitArea, UNIT_AREA_SIZE));
    expect.push_back(line);
    snprintf(line, sizeof line, "end-of-stream pid=%u length=%u", me, UNIT_AREA_SIZE);
    expect.push_back(line);
    // Compares the whole record, so a missing, extra or reordered line fails too. The large unit's
    // hash could be taken from UnitArea after the fact because the 0x5a fill is still there.
    EXPECT_EQ(peer_record(&peer), expect);
}

// A client that lies about the unit or sends garbage must not bring the
// server down: the command is refused, answered, and the server goes on.
TEST_F(Server, HostileCommands) {
    Start({});
    struct Case {
        uint32_t command, length;
        const char *suffix;
    } cases[] = {
        {DecodeUnit, UNIT_AREA_SIZE + 1, " rejected"},
        {DecodeUnit, 0xFFFFFFFFu, " rejected"},
        {7, 12, " unknown"},
    };
    for (const Case &c : cases) {
        // A result of 0 shows that a refused command still gets its QorDone. A client waiting for
        // the answer would otherwise hang until its timeout.
        ASSERT_EQ(Send(c.command, c.length), 0);
    }
    ASSERT_EQ(Request(), 0) << "the server still answers";
    Lines r = peer_record(&peer);
    // Three refused commands and the one picture request.
    ASSERT_EQ(r.size(), 4u);
    char line[200];
    snprintf(line, sizeof line, "decode-unit pid=%u length=%u rejected", me, UNIT_AREA_SIZE + 1);
    EXPECT_EQ(r[0], line);
    snprintf(line, sizeof line, "decode-unit pid=%u length=4294967295 rejected", me);
    EXPECT_EQ(r[1], line);
    snprintf(line, sizeof line, "command code=7 pid=%u length=12 unknown", me);
    EXPECT_EQ(r[2], line);
    // rfind with position 0 is a prefix test, so the default geometry is left open. Index 0 shows
    // that refused commands do not advance the picture count.
    EXPECT_EQ(r[3].rfind("picture index=0 ", 0), 0u);
}

TEST_F(Server, PicturesFollowTheOptions) {
    Start({"--width", "64", "--height", "48", "--pitch", "80", "--interlaced"});
    std::vector<uint8_t> first;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(Request(), 0);
        EXPECT_EQ(SharedView->FrameHeader.Width, 64u);
        EXPECT_EQ(SharedView->FrameHeader.Height, 48u);
        EXPECT_EQ(SharedView->FrameHeader.Pitch, 80u);
        EXPECT_EQ(SharedView->FrameHeader.Interlaced, 1u);
        // 48 luma rows and 24 chroma rows of 80 bytes make 80 * 72 = 5760 bytes. They are copied
        // because the next request draws over PictureArea.
        std::vector<uint8_t> pic(SharedView->PictureArea, SharedView->PictureArea + 80 * 72);
        if (i == 0) {
            first = pic;
        } else {
            EXPECT_NE(pic, first) << "the index drawn must advance";
        }
    }
    // A reset request starts the count again.
    plat_event_set(QorStopDecoding);
    AwaitResetAck(NULL);
    ASSERT_EQ(Request(), 0);
    std::vector<uint8_t> again(SharedView->PictureArea, SharedView->PictureArea + 80 * 72);
    EXPECT_EQ(again, first);
    Lines r = peer_record(&peer);
    // Two pictures, the reset's own line at r[2], which is not compared, and the picture after the
    // reset.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], "picture index=0 width=64 height=48 pitch=80 interlaced=1");
    EXPECT_EQ(r[1], "picture index=1 width=64 height=48 pitch=80 interlaced=1");
    EXPECT_EQ(r[3], "picture index=0 width=64 height=48 pitch=80 interlaced=1");
}

struct FaultCase {
    const char *option;
    bool command; // true: a DecodeUnit goes unanswered; false: a picture request
};

TEST(ServerFaults, WithheldAnswers) {
    const FaultCase cases[] = {{"--no-done", true}, {"--no-picture", false}};
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.option);
        std::string session = test_unique_session();
        // ConnectToServer looks for the server in this process's session, so the session has to be
        // set before connecting.
        ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
        Peer peer = {-1, "", ""};
        ASSERT_EQ(peer_start(&peer, session, {c.option}), 0);
        ASSERT_EQ(ConnectToServer(), LINK_CONNECTED);
        if (c.command) {
            SharedView->Command = DecodeUnit;
            SharedView->UnitLength = 3;
            memcpy(SharedView->UnitArea, "\0\0\1", 3);
            plat_event_reset(QorDone);
            plat_event_set(QorExec);
            // The record line proves that the server has taken the command. The timeout that
            // follows then means a withheld answer and not a server that was still busy.
            ASSERT_TRUE(peer_wait_for_line(&peer, "decode-unit"));
            EXPECT_EQ(plat_wait_one(QorDone, 300), PLAT_WAIT_TIMEOUT);
        } else {
            plat_event_set(QorRequested);
            EXPECT_EQ(plat_wait_one(QorAvailable, 300), PLAT_WAIT_TIMEOUT);
            // A withheld picture leaves no record line, so there is nothing to wait for here as in
            // the branch above.
            EXPECT_TRUE(peer_record(&peer).empty());
        }
        DisconnectFromServer();
        peer_stop(&peer);
        EXPECT_TRUE(session_objects(session).empty());
    }
}

// Only a lower bound on the delay: a slow machine makes it longer, never
// shorter.
TEST_F(Server, LateAcknowledgement) {
    Start({"--ack-delay-ms", "800"});
    uint64_t t0 = plat_monotonic_ns();
    plat_event_set(QorStopDecoding);
    // Polls until the server clears the event, for at most 10 s. Waiting does not consume the
    // event, otherwise the second poll would already look like an acknowledgement.
    while (plat_wait_one(QorStopDecoding, 0) == 0 && plat_monotonic_ns() - t0 < 10000000000ull) {
        plat_sleep_ms(5);
    }
    // t0 was taken before the event was set, so this cannot come out shorter than the server's
    // delay. The division rounds down: 799.9 ms counts as 799 and fails.
    uint64_t elapsed_ms = (plat_monotonic_ns() - t0) / 1000000;
    EXPECT_EQ(plat_wait_one(QorStopDecoding, 0), PLAT_WAIT_TIMEOUT) << "never acknowledged";
    EXPECT_GE(elapsed_ms, 800u) << "acknowledged before the delay";
    EXPECT_TRUE(peer_wait_for_line(&peer, "reset-ack"));
}

TEST_F(Server, NoAcknowledgement) {
    Start({"--no-ack"});
    plat_event_set(QorStopDecoding);
    ASSERT_TRUE(peer_wait_for_line(&peer, "reset-held"));
    // The server goes on answering everything else.
    ASSERT_EQ(Request(), 0);
    ASSERT_EQ(Send(EndOfStream, 0), 0);
    // Still set after other requests were answered: the reset stays pending for good.
    EXPECT_EQ(plat_wait_one(QorStopDecoding, 0), 0);
}

} // namespace
