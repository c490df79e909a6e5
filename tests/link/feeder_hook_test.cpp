// The feeder's command hook, which zendral-check times the server with: one
// call before each QorExec and one after its answer, in the order of the
// session, the reset answered only once ClientProcessId holds our id; a
// stopped command is never reported as answered.
#include "link/feeder.h"
#include "link/server_link.h"
#include "link/link_report.h"
#include "tests/support/ui_headless.h"
#include "platform/kernel.h"
#include "state/shell_state.h"
#include "tests/link/peer_connect.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the hook saw: "<command>/<answered>", plus the ClientProcessId at a
// ResetStream's answer. Feeder thread only while it runs.
std::vector<std::string> HookCalls;
uint32_t HookPidAtAck;

void record_hook(uint32_t command, int answered) {
    HookCalls.push_back(std::to_string(command) + "/" + std::to_string(answered));
    if (command == ResetStream && answered)
        HookPidAtAck = SharedView->ClientProcessId;
}

class FeederHook : public testing::Test {
  protected:
    void Start(const std::vector<std::string> &args) {
        ASSERT_NO_FATAL_FAILURE(peer_connect(&peer, &session, args));
        headless_reset();
        LinkReport = LinkShowReport; // the client's message boxes
        HookCalls.clear();
        HookPidAtAck = 0;
        FeederCommandHook = record_hook;
    }
    void TearDown() override {
        FeederCommandHook = NULL;
        DisconnectFromServer();
        peer_stop(&peer);
        EXPECT_TRUE(session_objects(session).empty()) << "objects left in /dev/shm";
        if (!file.empty())
            unlink(file.c_str());
    }
    PlatHandle Launch(const std::vector<uint8_t> &bytes) {
        file = write_temp_file(bytes);
        snprintf(StreamFileName, sizeof StreamFileName, "%s", file.c_str());
        StreamKind = STREAM_KIND_AVC;
        return plat_thread_start(FeederThread, NULL);
    }
    std::string session, file;
    Peer peer = {-1, "", ""};
};

const std::vector<uint8_t> kTwoUnits = {0, 0, 1, 0x67, 0xaa, 0, 0, 1, 0x68, 0x01};

} // namespace

TEST_F(FeederHook, OneCallBeforeEachCommandAndOneAfterItsAnswer) {
    Start({});
    PlatHandle h = Launch(kTwoUnits);
    ASSERT_EQ(plat_wait_one(h, 10000), 0);
    plat_close(h);
    const std::vector<std::string> expect = {"1/0", "1/1", "2/0", "2/1",
                                             "2/0", "2/1", "0/0", "0/1"};
    EXPECT_EQ(HookCalls, expect);
    EXPECT_EQ(HookPidAtAck, plat_process_id())
        << "the reset was reported before the id was written";
}

// A server that never answers the unit: the stop ends the session, and the
// unit is reported sent but never answered.
TEST_F(FeederHook, StoppedCommandIsNotReportedAnswered) {
    Start({"--no-done"});
    PlatHandle h = Launch(kTwoUnits);
    ASSERT_TRUE(peer_wait_for_line(&peer, "decode-unit"));
    plat_event_set(FeederStopEvent);
    ASSERT_EQ(plat_wait_one(h, 10000), 0);
    plat_close(h);
    plat_event_reset(FeederStopEvent);
    const std::vector<std::string> expect = {"1/0", "1/1", "2/0"};
    EXPECT_EQ(HookCalls, expect);
}
