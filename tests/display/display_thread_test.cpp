// The display thread against an in-process fake server on private events:
// the first picture without a step, steps, stops, unanswered requests, and
// the answer left over from a stopped thread.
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

#include <gtest/gtest.h>

#include <atomic>
#include <string.h>

namespace {

int g_fake_dc;

// Picture size of the fake server.
const uint32_t kW = 64, kH = 32;

// Answers each QorRequested with a flat grey picture whose level names the
// answer's serial number. Can hold its answers back until released, and
// writes slowly, row group by row group, so that a read during the write
// would show two levels.
struct FakeServer {
    PlatHandle stop = PLAT_NO_HANDLE;
    PlatHandle release = PLAT_NO_HANDLE; // lets one held answer go
    PlatHandle thread = PLAT_NO_HANDLE;
    std::atomic<int> hold{0};
    std::atomic<int> requests{0};
    std::atomic<int> answers{0};
};

uint8_t level_of(int serial) {
    return (uint8_t)(16 + (serial * 23) % 200);
}

void fake_server_main(void *arg) {
    FakeServer *s = (FakeServer *)arg;
    for (;;) {
        PlatHandle wait_request[2] = {s->stop, QorRequested};
        if (plat_wait_any(2, wait_request, PLAT_INFINITE) != 1)
            return;
        s->requests++;
        if (s->hold.load()) {
            PlatHandle wait_release[2] = {s->stop, s->release};
            if (plat_wait_any(2, wait_release, PLAT_INFINITE) != 1)
                return;
        }
        int serial = s->answers.load() + 1;
        SharedBlock *b = SharedView;
        b->FrameHeader.Width = kW;
        b->FrameHeader.Height = kH;
        b->FrameHeader.Pitch = kW;
        b->FrameHeader.Interlaced = 0;
        for (uint32_t r = 0; r < kH; r += 8) {
            memset(b->PictureArea + r * kW, level_of(serial), 8 * kW);
            plat_sleep_ms(2);
        }
        memset(b->PictureArea + kH * kW, 128, kH * kW / 2);
        s->answers++;
        plat_event_set(QorAvailable);
    }
}

template <typename F> bool wait_until(F cond) {
    uint64_t end = plat_monotonic_ns() + 10000000000ull; // hang guard only
    while (!cond()) {
        if (plat_monotonic_ns() > end)
            return false;
        plat_sleep_ms(1);
    }
    return true;
}

class DisplayThreadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BuildColourTables();
    }
    void SetUp() override {
        SharedView = fx_guarded_block();
        WindowDC = (PlatDC *)&g_fake_dc;
        headless_reset();
        LinkReport = LinkShowReport; // the client's message boxes
        QorRequested = plat_event_create(NULL, 0, 0, NULL);
        QorAvailable = plat_event_create(NULL, 0, 0, NULL);
        DisplayStopEvent = plat_event_create(NULL, 0, 0, NULL);
        StepEvent = plat_event_create(NULL, 0, 0, NULL);
        server.stop = plat_event_create(NULL, 0, 0, NULL);
        server.release = plat_event_create(NULL, 0, 0, NULL);
        ASSERT_NE(PLAT_NO_HANDLE, server.release);
        server.thread = plat_thread_start(fake_server_main, &server);
        ASSERT_NE(PLAT_NO_HANDLE, server.thread);
    }
    void TearDown() override {
        if (display != PLAT_NO_HANDLE)
            stop_display();
        // A request left outstanding would keep the next test's thread from
        // asking: let it be answered and taken, as a new session would.
        if (PictureRequestOutstanding()) {
            server.hold = 0;
            plat_event_set(server.release);
            start_display();
            EXPECT_TRUE(wait_until([] { return !PictureRequestOutstanding(); }));
            stop_display();
        }
        plat_event_set(server.stop);
        EXPECT_EQ(0, plat_wait_one(server.thread, 10000));
        PlatHandle all[] = {server.thread, server.stop,      server.release, QorRequested,
                            QorAvailable,  DisplayStopEvent, StepEvent};
        for (PlatHandle h : all)
            plat_close(h);
        SharedView = NULL;
    }
    void start_display() {
        display = fx_display_start();
        ASSERT_NE(PLAT_NO_HANDLE, display);
    }
    // What StopSession does: stop and step together, then wait.
    void stop_display() {
        fx_display_stop(&display);
    }
    bool thread_running() {
        return plat_wait_one(display, 0) == PLAT_WAIT_TIMEOUT;
    }
    // The newest drawing is one whole answer of the fake server; returns its
    // serial (0 if it is not a whole picture of one level).
    int drawn_serial() {
        const HeadlessDraw *d = headless_last_draw();
        if (!d || d->pixel_bytes != (size_t)kW * 3 * kH)
            return 0;
        for (size_t k = 1; k < d->pixel_bytes; k++)
            if (d->pixels[k] != d->pixels[0])
                return 0;
        for (int serial = 1; serial < 100; serial++)
            if (fx_reference(level_of(serial), 128, 128).g == d->pixels[0])
                return serial;
        return 0;
    }
    FakeServer server;
    PlatHandle display = PLAT_NO_HANDLE;
};

TEST_F(DisplayThreadTest, FirstPictureComesWithoutAStep) {
    start_display();
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 1; }));
    EXPECT_EQ(1, drawn_serial());
    plat_sleep_ms(100); // no step given: no second request may follow
    EXPECT_EQ(1, server.requests.load());
    EXPECT_EQ(1u, headless_draw_count());
    EXPECT_EQ(0, PictureRequestOutstanding());
}

TEST_F(DisplayThreadTest, EachStepBringsOnePicture) {
    start_display();
    for (int n = 1; n <= 4; n++) {
        ASSERT_TRUE(wait_until([n] { return headless_draw_count() == (uint32_t)n; }));
        EXPECT_EQ(n, drawn_serial());
        plat_event_set(StepEvent);
    }
}

// Steps given while the thread awaits a picture are one signal: one more
// picture, not three.
TEST_F(DisplayThreadTest, SeveralStepsCountAsOne) {
    server.hold = 1;
    start_display();
    ASSERT_TRUE(wait_until([this] { return server.requests.load() == 1; }));
    for (int n = 0; n < 3; n++)
        plat_event_set(StepEvent);
    server.hold = 0;
    plat_event_set(server.release);
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 2; }));
    EXPECT_EQ(2, drawn_serial());
    plat_sleep_ms(200);
    EXPECT_EQ(2, server.requests.load());
    EXPECT_EQ(2u, headless_draw_count());
}

TEST_F(DisplayThreadTest, StopWhileAwaitingAPicture) {
    server.hold = 1;
    start_display();
    ASSERT_TRUE(wait_until([this] { return server.requests.load() == 1; }));
    plat_event_set(DisplayStopEvent);
    ASSERT_EQ(0, plat_wait_one(display, 10000));
    EXPECT_EQ(0u, headless_draw_count()); // ended without a conversion
    EXPECT_EQ(1, PictureRequestOutstanding());
}

// StopSession sets the stop, then the step: a thread awaiting a step ends and
// asks for nothing more.
TEST_F(DisplayThreadTest, StopWithAStepEndsAThreadAwaitingAStep) {
    start_display();
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 1; }));
    plat_event_set(DisplayStopEvent);
    plat_event_set(StepEvent);
    ASSERT_EQ(0, plat_wait_one(display, 10000));
    EXPECT_EQ(1, server.requests.load());
    EXPECT_EQ(1u, headless_draw_count());
    plat_close(display);
    display = PLAT_NO_HANDLE;
    plat_event_reset(StepEvent);
}

// Stop and step both pending while the thread awaits a picture: it ends
// without a conversion, although an answer then comes.
TEST_F(DisplayThreadTest, StopAndStepPendingTogetherEndTheThread) {
    server.hold = 1;
    start_display();
    ASSERT_TRUE(wait_until([this] { return server.requests.load() == 1; }));
    // Stop and step both pending while the answer is held: the stop ends the
    // picture wait first, with the step still pending.
    plat_event_set(DisplayStopEvent);
    plat_event_set(StepEvent);
    ASSERT_EQ(0, plat_wait_one(display, 10000));
    EXPECT_EQ(0u, headless_draw_count());
    EXPECT_EQ(1, server.requests.load());
    plat_close(display);
    display = PLAT_NO_HANDLE;
    plat_event_reset(StepEvent);
}

TEST_F(DisplayThreadTest, UnansweredRequestKeepsWaiting) {
    server.hold = 1;
    start_display();
    ASSERT_TRUE(wait_until([this] { return server.requests.load() == 1; }));
    plat_sleep_ms(300);
    EXPECT_TRUE(thread_running());
    EXPECT_EQ(0u, headless_draw_count());
    server.hold = 0;
    plat_event_set(server.release); // the answer comes after all
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 1; }));
    EXPECT_EQ(1, drawn_serial());
}

// A wait that fails (here: a closed handle in the picture list) ends the
// thread; it neither converts a picture the server may be writing nor spins.
TEST_F(DisplayThreadTest, FailedWaitEndsTheThreadWithoutAPicture) {
    server.hold = 1;
    PlatHandle available = QorAvailable;
    PlatHandle gone = plat_event_create(NULL, 0, 0, NULL);
    plat_close(gone);
    QorAvailable = gone;
    start_display();
    EXPECT_EQ(0, plat_wait_one(display, 10000)) << "display thread did not end";
    QorAvailable = available;
    plat_close(display);
    display = PLAT_NO_HANDLE;
    EXPECT_EQ(0u, headless_draw_count());
    // Its request is still the server's to answer: the next thread waits for it.
    EXPECT_EQ(1, PictureRequestOutstanding());
    server.hold = 0;
    plat_event_set(server.release);
}

// The answer to a stopped thread's request arrives before the next thread
// starts: the new thread takes it as its first picture and does not ask a
// second time before it.
TEST_F(DisplayThreadTest, LeftOverAnswerIsTakenAsTheFirstPicture) {
    server.hold = 1;
    start_display();
    ASSERT_TRUE(wait_until([this] { return server.requests.load() == 1; }));
    stop_display();
    ASSERT_EQ(1, PictureRequestOutstanding());
    server.hold = 0;
    plat_event_set(server.release);
    ASSERT_TRUE(wait_until([this] { return server.answers.load() == 1; }));

    start_display();
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 1; }));
    EXPECT_EQ(1, drawn_serial());
    plat_sleep_ms(100);
    EXPECT_EQ(1, server.requests.load());
    plat_event_set(StepEvent);
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 2; }));
    EXPECT_EQ(2, drawn_serial());
    EXPECT_EQ(2, server.requests.load());
}

// The answer comes only after the next thread has started, and the server
// writes it slowly: the new thread waits for it, shows it whole, and has
// not asked again.
TEST_F(DisplayThreadTest, LateAnswerIsWaitedForNotRaced) {
    server.hold = 1;
    start_display();
    ASSERT_TRUE(wait_until([this] { return server.requests.load() == 1; }));
    stop_display();
    start_display();
    plat_sleep_ms(100);
    EXPECT_EQ(1, server.requests.load());
    EXPECT_EQ(0u, headless_draw_count());
    server.hold = 0;
    plat_event_set(server.release);
    ASSERT_TRUE(wait_until([] { return headless_draw_count() == 1; }));
    EXPECT_EQ(1, drawn_serial());
    for (int n = 2; n <= 3; n++) {
        plat_event_set(StepEvent);
        ASSERT_TRUE(wait_until([n] { return headless_draw_count() == (uint32_t)n; }));
        EXPECT_EQ(n, drawn_serial());
        EXPECT_EQ(n, server.requests.load());
    }
}

} // namespace
