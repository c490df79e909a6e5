// Sessions against the peer server with the real feeder and display
// threads: the Step/Reset state table, and closing the window while a
// session runs.
#include "app/main_window.h"
#include "app/session.h"
#include "state/shell_state.h"
#include "link/server_link.h"
#include "tests/app/app_fixture.h"
#include "tests/app/stub_threads.h"

#include <string.h>

namespace {

class SessionTest : public AppTest {
  protected:
    // Chooses a sample through the AVC button and its (scripted) dialog.
    void ChooseSample() {
        std::string path = SamplePath("testsrc2-320x180.264");
        headless_script_dialog_confirm(path.c_str(), path.size() + 1);
        ASSERT_EQ(headless_command(CMD_AVC_FILE, APP_TEST_HANG_MS), 0);
        ASSERT_EQ(path, StreamFileName);
    }
    bool WaitForPeerLines(const std::string &prefix, size_t count) {
        return Eventually([&] { return PeerLines(prefix) >= count; });
    }
};

TEST_F(SessionTest, ResetBeforeAnyStepStillAsksTheServerToReset) {
    StartPeer();
    StartApp();
    ASSERT_EQ(headless_command(CMD_RESET, APP_TEST_HANG_MS), 0);
    EXPECT_TRUE(WaitForPeerLines("reset-ack", 1));
    EXPECT_EQ(PeerLines("reset-stream"), 0u);
    EXPECT_EQ(FeederThreadHandle, PLAT_NO_HANDLE);
    EXPECT_EQ(DisplayThreadHandle, PLAT_NO_HANDLE);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(CloseApp(), 0);
}

// idle -> running -> (step) -> stopped -> running again. The peer never
// answers a unit, so the feeder keeps running until it is stopped.
TEST_F(SessionTest, StepAndResetWalkTheStatesOfARunningSession) {
    StartPeer({"--no-done"});
    StartApp();
    ChooseSample();

    // idle, Step: a session starts and shows its first picture unasked.
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    PlatHandle feeder = FeederThreadHandle, display = DisplayThreadHandle;
    EXPECT_TRUE(SessionThreadRunning(feeder));
    EXPECT_TRUE(SessionThreadRunning(display));
    ASSERT_TRUE(WaitForPeerLines("picture index=0", 1));
    ASSERT_TRUE(Eventually([] { return headless_draw_count() >= 1; }));
    std::vector<std::string> record = peer_record(&peer_);
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(PeerLines("reset-stream"), 1u);
    EXPECT_TRUE(WaitForPeerLines("decode-unit", 1));

    // running, Step: the next picture, same threads.
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    ASSERT_TRUE(WaitForPeerLines("picture index=1", 1));
    EXPECT_EQ(FeederThreadHandle, feeder);
    EXPECT_EQ(DisplayThreadHandle, display);

    // running, Reset: both threads end and the server is asked to reset.
    size_t acks = PeerLines("reset-ack");
    ASSERT_EQ(headless_command(CMD_RESET, APP_TEST_HANG_MS), 0);
    EXPECT_FALSE(SessionThreadRunning(FeederThreadHandle));
    EXPECT_FALSE(SessionThreadRunning(DisplayThreadHandle));
    EXPECT_TRUE(WaitForPeerLines("reset-ack", acks + 1));

    // After Reset the window still redraws the last picture.
    uint32_t draws = headless_draw_count();
    ASSERT_EQ(headless_paint(APP_TEST_HANG_MS), 0);
    EXPECT_EQ(headless_draw_count(), draws + 1);
    EXPECT_EQ(headless_last_draw()->header.biWidth, 640);

    // stopped, Step: a new feeder and, as the old one ended, a new display.
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    EXPECT_NE(FeederThreadHandle, feeder);
    EXPECT_NE(DisplayThreadHandle, display);
    EXPECT_TRUE(SessionThreadRunning(FeederThreadHandle));
    EXPECT_TRUE(WaitForPeerLines("reset-stream", 2));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(CloseApp(), 0);
}

// feeder ended: the next Step starts a new session from the start of the
// file; the display thread that still runs serves it and is not stepped.
TEST_F(SessionTest, AfterTheStreamEndsStepStartsANewSession) {
    StartPeer();
    StartApp();
    ChooseSample();
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    PlatHandle display = DisplayThreadHandle;
    ASSERT_TRUE(WaitForPeerLines("end-of-stream", 1));
    ASSERT_TRUE(Eventually([] { return !SessionThreadRunning(FeederThreadHandle); }));
    ASSERT_TRUE(WaitForPeerLines("picture index=0", 1));

    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    EXPECT_EQ(DisplayThreadHandle, display) << "the running display thread goes on";
    EXPECT_TRUE(SessionThreadRunning(display));
    ASSERT_TRUE(WaitForPeerLines("end-of-stream", 2));
    EXPECT_EQ(PeerLines("reset-stream"), 2u);
    // No step was given, so the display thread asked for nothing more.
    EXPECT_EQ(PeerLines("picture"), 1u);
    EXPECT_EQ(CloseApp(), 0);
}

TEST_F(SessionTest, ClosingDuringASessionStopsItAndReleasesTheLink) {
    StartPeer({"--no-done"});
    StartApp();
    ChooseSample();
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    ASSERT_TRUE(WaitForPeerLines("picture index=0", 1));
    size_t acks = PeerLines("reset-ack");
    EXPECT_EQ(CloseApp(), 0);
    EXPECT_EQ(PeerLines("reset-ack"), acks + 1) << "StopSession ran before the quit";
    EXPECT_EQ(SharedView, nullptr);
    EXPECT_EQ(FeederThreadHandle, PLAT_NO_HANDLE);
    EXPECT_EQ(DisplayThreadHandle, PLAT_NO_HANDLE);
}

// A feeder blocked in its message box when the window goes away: the box
// is dismissed, the feeder ends, and everything is released.
void HoldBoxUntilDismissed(const HeadlessMessage *message) {
    (void)message;
    uint64_t end = plat_monotonic_ns() + (uint64_t)APP_TEST_HANG_MS * 1000000u;
    while (headless_dismiss_count() == 0 && plat_monotonic_ns() < end)
        plat_sleep_ms(5);
}

TEST_F(SessionTest, ClosingWhileTheFeederWaitsInAMessageBox) {
    StartPeer();
    headless_set_message_hook(HoldBoxUntilDismissed);
    StartApp();
    // No file chosen: the feeder's "cannot open" box stays open.
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    EXPECT_TRUE(SessionThreadRunning(FeederThreadHandle));
    EXPECT_EQ(CloseApp(), 0);
    EXPECT_GE(headless_dismiss_count(), 1u);
    EXPECT_EQ(SharedView, nullptr);
    std::vector<std::string> texts = Messages();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Failed to open input file.");
}

// A thread that ignores every stop: the program still ends, and does not
// release what the thread may still use.
TEST_F(SessionTest, AThreadThatNeverStopsKeepsTheLinkButTheProgramEnds) {
    StartPeer();
    StubThreadPlan plan = {};
    plan.deaf_feeder = 1;
    stub_threads_install(plan);
    StartApp();
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    PlatHandle feeder = FeederThreadHandle;
    EXPECT_EQ(CloseApp(), 0);
    EXPECT_NE(SharedView, nullptr) << "released under a running thread";
    EXPECT_TRUE(SessionThreadRunning(feeder));

    stub_release_deaf_feeder();
    ASSERT_EQ(plat_wait_one(feeder, APP_TEST_HANG_MS), 0);
    SessionForgetThreads();
    DisconnectFromServer();
}

} // namespace
