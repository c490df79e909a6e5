// The display thread against the peer server process: pictures per step, a
// request left unanswered, and the answer that a stopped thread leaves behind.
// The server is frozen (SIGSTOP) to hold an answer back at a chosen moment.
#include "state/shell_state.h"
#include "display/colour_tables.h"
#include "display/display_thread.h"
#include "display/frame_convert.h"
#include "display/picture_request.h"
#include "display_fixture.h"
#include "display_thread_control.h"
#include "link/server_link.h"
#include "link/link_report.h"
#include "tests/support/ui_headless.h"
#include "platform/kernel.h"
#include "server/sources/backend_synth.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

int g_fake_dc;

// Picture size asked of the synthetic server.
const uint32_t kW = 64, kH = 48;

// Starts the peer and connects; ends the test if that was skipped or failed.
#define START_PEER(...)                                                                            \
    do {                                                                                           \
        start_peer(__VA_ARGS__);                                                                   \
        if (IsSkipped() || HasFatalFailure())                                                      \
            return;                                                                                \
    } while (0)

template <typename F> bool wait_until(F cond) {
    uint64_t end = plat_monotonic_ns() + 10000000000ull; // hang guard only
    while (!cond()) {
        if (plat_monotonic_ns() > end)
            return false;
        plat_sleep_ms(2);
    }
    return true;
}

class PeerDisplay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BuildColourTables();
    }
    void start_peer(const std::vector<std::string> &extra) {
        session = test_unique_session();
        ASSERT_EQ(PLAT_OK, plat_set_object_session(session.c_str()));
        std::vector<std::string> args = {"--width", std::to_string(kW), "--height",
                                         std::to_string(kH)};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(0, peer_start(&peer, session, args));
        peer_running = true;
        ASSERT_EQ(LINK_CONNECTED, ConnectToServer());
        connected = true;
        // A fresh server: a request an earlier case left to its own server,
        // now gone, is answered by nobody.
        PictureRequestForget();
        WindowDC = (PlatDC *)&g_fake_dc;
        headless_reset();
        LinkReport = LinkShowReport; // the client's message boxes
    }
    void TearDown() override {
        if (frozen)
            thaw();
        if (display != PLAT_NO_HANDLE)
            stop_display();
        if (connected && PictureRequestOutstanding() && !no_picture) {
            // Let the outstanding answer be taken, as the next session would.
            start_display();
            EXPECT_TRUE(wait_until([] { return !PictureRequestOutstanding(); }));
            stop_display();
        }
        if (connected)
            DisconnectFromServer();
        if (peer_running)
            peer_stop(&peer);
        if (peer_running) {
            EXPECT_TRUE(session_objects(session).empty()) << "objects left in /dev/shm";
        }
    }
    void freeze() {
#ifdef _WIN32
        ASSERT_EQ(0, peer_suspend(&peer, 1));
#else
        ASSERT_EQ(0, kill(peer.pid, SIGSTOP));
#endif
        frozen = true;
    }
    void thaw() {
#ifdef _WIN32
        peer_suspend(&peer, 0);
#else
        kill(peer.pid, SIGCONT);
#endif
        frozen = false;
    }
    void start_display() {
        display = fx_display_start();
        ASSERT_NE(PLAT_NO_HANDLE, display);
    }
    // What StopSession does: stop and step together, then wait.
    void stop_display() {
        fx_display_stop(&display);
    }
    // Pictures the server has sent, from its record.
    int pictures_sent() {
        int n = 0;
        for (const std::string &line : peer_record(&peer))
            if (line.rfind("picture ", 0) == 0)
                n++;
        return n;
    }
    // The newest drawing is exactly synthetic picture `index`, whole.
    void expect_drawn(uint32_t index) {
        static SharedBlock want_block;
        want_block.FrameHeader = {kW, kH, kW, 0};
        synth_draw(want_block.PictureArea, kW, kH, kW, index);
        std::vector<uint8_t> want(bitmap_stride(kW) * kH);
        fx_expected_bitmap(&want_block, want.data());
        const HeadlessDraw *d = headless_last_draw();
        ASSERT_NE(nullptr, d);
        ASSERT_EQ(want.size(), d->pixel_bytes);
        EXPECT_EQ(0, memcmp(want.data(), d->pixels, want.size())) << "not picture " << index;
    }
    // Gives a step and waits until the thread has asked for the next picture.
    void step_into_request() {
        plat_event_set(StepEvent);
        ASSERT_TRUE(wait_until([] { return PictureRequestOutstanding() == 1; }));
        plat_sleep_ms(50); // the flag is set just before QorRequested
    }

    std::string session;
    Peer peer = {};
    bool peer_running = false, connected = false, frozen = false, no_picture = false;
    PlatHandle display = PLAT_NO_HANDLE;
};

TEST_F(PeerDisplay, OnePicturePerStep) {
    START_PEER({});
    start_display();
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 1; }));
    expect_drawn(0);
    for (uint32_t n = 1; n <= 3; n++) {
        plat_event_set(StepEvent);
        ASSERT_TRUE(wait_until([n] { return headless_draw_count() == n + 1; }));
        expect_drawn(n);
    }
    plat_sleep_ms(100);
    EXPECT_EQ(4, pictures_sent());
}

TEST_F(PeerDisplay, UnansweredRequestWaitsUntilStopped) {
    no_picture = true;
    START_PEER({"--no-picture"});
    start_display();
    plat_sleep_ms(300);
    EXPECT_EQ(PLAT_WAIT_TIMEOUT, plat_wait_one(display, 0));
    EXPECT_EQ(0u, headless_draw_count());
    stop_display();
    EXPECT_EQ(0u, headless_draw_count());
}

// The answer to a stopped thread's request comes before the next thread
// starts: that thread shows it and asks nothing before its first step.
TEST_F(PeerDisplay, LeftOverAnswerIsTheNextThreadsFirstPicture) {
    START_PEER({});
    start_display();
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 1; }));
    freeze();
    step_into_request();
    stop_display();
    ASSERT_EQ(1, PictureRequestOutstanding());
    thaw();
    ASSERT_TRUE(wait_until([this] { return pictures_sent() == 2; }));

    start_display();
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 2; }));
    expect_drawn(1);
    plat_sleep_ms(200);
    EXPECT_EQ(2, pictures_sent()) << "a second request went out before a step";
    plat_event_set(StepEvent);
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 3; }));
    expect_drawn(2);
}

// The answer comes only after the next thread has started: the new thread
// waits for it instead of asking again, and shows it whole.
TEST_F(PeerDisplay, LateAnswerIsTakenByTheNextThread) {
    START_PEER({});
    start_display();
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 1; }));
    freeze();
    step_into_request();
    stop_display();
    start_display();
    plat_sleep_ms(100);
    EXPECT_EQ(1u, headless_draw_count());
    thaw();
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 2; }));
    expect_drawn(1);
    plat_sleep_ms(200);
    EXPECT_EQ(2, pictures_sent());
    for (uint32_t n = 2; n <= 3; n++) {
        plat_event_set(StepEvent);
        ASSERT_TRUE(wait_until([n] { return headless_draw_count() == n + 1; }));
        expect_drawn(n);
    }
}

} // namespace
