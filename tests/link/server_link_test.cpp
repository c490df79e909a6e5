// Connecting to the server and the reset acknowledgement poll.
#include "link/server_link.h"
#include "link/link_report.h"
#include "tests/support/ui_headless.h"
#include "platform/kernel.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PlatHandle *all_events[] = {&QorExec,      &QorDone,         &QorStopDecoding,  &QorRequested,
                            &QorAvailable, &FeederStopEvent, &DisplayStopEvent, &StepEvent};

void expect_disconnected(void) {
    EXPECT_EQ(SharedView, nullptr);
    EXPECT_EQ(SharedMapping, nullptr);
    for (PlatHandle *h : all_events) {
        EXPECT_EQ(*h, PLAT_NO_HANDLE);
    }
}

class Connect : public testing::Test {
  protected:
    void SetUp() override {
        session = test_unique_session();
        ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
        headless_reset();
        LinkReport = LinkShowReport; // the client's message boxes
    }
    void TearDown() override {
        DisconnectFromServer();
        peer_stop(&peer);
        EXPECT_TRUE(session_objects(session).empty()) << "objects left in /dev/shm";
    }
    std::string session;
    Peer peer = {-1, "", ""};
};

TEST_F(Connect, NoServer) {
    EXPECT_EQ(ConnectToServer(), LINK_SERVER_NOT_RUNNING);
    EXPECT_STREQ(ConnectFailureText(LINK_SERVER_NOT_RUNNING), "Server not running!");
    expect_disconnected();
    EXPECT_TRUE(session_objects(session).empty()) << "the fresh block was left behind";
}

TEST_F(Connect, ShortBlockFailsWithoutText) {
    ASSERT_EQ(peer_start(&peer, session, {"--short-block", "4096"}), 0);
    EXPECT_EQ(ConnectToServer(), LINK_NO_VIEW);
    EXPECT_EQ(ConnectFailureText(LINK_NO_VIEW), nullptr);
    expect_disconnected();
}

TEST_F(Connect, LivePeer) {
    ASSERT_EQ(peer_start(&peer, session, {"--width", "320", "--height", "240"}), 0);
    ASSERT_EQ(ConnectToServer(), LINK_CONNECTED);
    ASSERT_NE(SharedView, nullptr);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_NE(*all_events[i], PLAT_NO_HANDLE);
        for (size_t j = 0; j < i; j++) {
            EXPECT_NE(*all_events[i], *all_events[j]);
        }
    }
    // The events reach the server: one picture request, one answer.
    plat_event_set(QorRequested);
    ASSERT_EQ(plat_wait_one(QorAvailable, 10000), 0);
    EXPECT_EQ(SharedView->FrameHeader.Width, 320u);
    EXPECT_EQ(SharedView->FrameHeader.Height, 240u);
    // And a reset request is acknowledged.
    plat_event_set(QorStopDecoding);
    AwaitResetAck(NULL);
    EXPECT_EQ(headless_message_count(), 0u);
    DisconnectFromServer();
    expect_disconnected();
}

// One of the server's events cannot be opened: connecting fails with its own
// text and keeps nothing open, nothing half-made behind.
TEST_F(Connect, EventThatCannotBeOpened) {
    int existed = 0;
    PlatBlock *block = plat_block_create("QorSharedMem", SHARED_BLOCK_SIZE, &existed);
    ASSERT_NE(block, nullptr);
#ifdef _WIN32
    // An object of that name that is not an event.
    PlatBlock *bad = plat_block_create("QorRequested", 64, NULL);
    ASSERT_NE(bad, nullptr);
#else
    // An object the platform refuses to adopt: readable by others.
    std::string bad =
        "/dev/shm/kobj." + std::to_string(geteuid()) + "." + session + ".QorRequested";
    int fd = open(bad.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0644);
    close(fd);
#endif

    EXPECT_EQ(ConnectToServer(), LINK_NO_EVENTS);
    EXPECT_STREQ(ConnectFailureText(LINK_NO_EVENTS), "Could not open the server's events!");
    expect_disconnected();

#ifdef _WIN32
    plat_block_close(bad);
#else
    unlink(bad.c_str());
#endif
    plat_block_close(block);
}

// With a block but no events (a server that has not made them yet, or
// made only the block), the client makes the events itself with the modes
// of the protocol. QorStopDecoding above all must be manual-reset: an
// auto-reset one would be consumed by the client's own reset poll, and the
// server would never see the request.
TEST_F(Connect, EventsTheClientMakesHaveTheProtocolsModes) {
    int existed = 0;
    PlatBlock *block = plat_block_create("QorSharedMem", SHARED_BLOCK_SIZE, &existed);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(ConnectToServer(), LINK_CONNECTED);
    struct Case {
        const char *name;
        PlatHandle *event;
        bool manual;
    } cases[] = {
        {"QorExec", &QorExec, false},
        {"QorDone", &QorDone, false},
        {"QorStopDecoding", &QorStopDecoding, true},
        {"QorRequested", &QorRequested, false},
        {"QorAvailable", &QorAvailable, false},
        {"FeederStopEvent", &FeederStopEvent, false},
        {"DisplayStopEvent", &DisplayStopEvent, false},
        {"StepEvent", &StepEvent, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plat_wait_one(*c.event, 0), PLAT_WAIT_TIMEOUT) << "made signalled";
        ASSERT_EQ(plat_event_set(*c.event), PLAT_OK);
        EXPECT_EQ(plat_wait_one(*c.event, 0), 0);
        // A manual-reset event stays set after a wait; an auto-reset one not.
        EXPECT_EQ(plat_wait_one(*c.event, 0), c.manual ? 0 : PLAT_WAIT_TIMEOUT);
        plat_event_reset(*c.event);
    }
    // And the named ones are the objects a server opens by name: a request
    // set by the client stands for it.
    plat_event_set(QorStopDecoding);
    PlatHandle theirs = plat_event_create("QorStopDecoding", 0, 0, &existed);
    ASSERT_NE(theirs, PLAT_NO_HANDLE);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(plat_wait_one(theirs, 0), 0);
    EXPECT_EQ(plat_wait_one(QorStopDecoding, 0), 0) << "the server's look consumed it";
    plat_close(theirs);
    DisconnectFromServer();
    plat_block_close(block);
}

TEST(ConnectText, EveryFailureHasItsText) {
    EXPECT_STREQ(ConnectFailureText(LINK_NO_SHARED_MEMORY), "Could not open shared memory!");
    EXPECT_EQ(ConnectFailureText(LINK_CONNECTED), nullptr);
}

// ---- the reset poll with an injected clock ---------------------------------

uint32_t fake_sleeps;   // sleeps taken so far
uint32_t fake_clear_at; // the sleep during which the "server" clears; 0 never
uint64_t fake_slept_us;
uint32_t fake_last_us; // the pause of the sleep taken last

void fake_sleep(uint32_t us) {
    fake_sleeps++;
    fake_slept_us += us;
    fake_last_us = us;
    if (fake_sleeps == fake_clear_at) {
        plat_event_reset(QorStopDecoding);
    }
}

struct PollCase {
    const char *name;
    bool set;          // request standing at the first look
    uint32_t clear_at; // sleep during which it is cleared, 0 never
    uint32_t sleeps;
    uint32_t messages;
};

TEST(AwaitResetAck, LooksAndMessage) {
    const PollCase cases[] = {
        {"cleared before the first look", false, 0, 0, 0},
        {"cleared during the first sleep", true, 1, 1, 0},
        // Cleared just before the 31st look, at about 3000 ms.
        {"cleared before the 31st look", true, 30, 30, 0},
        // The 31st sleep ends the poll: no look after it.
        {"cleared during the 31st sleep", true, 31, 31, 1},
        {"never cleared", true, 0, 31, 1},
    };
    PlatWindow *owner = (PlatWindow *)0x5150;
    for (const PollCase &c : cases) {
        SCOPED_TRACE(c.name);
        headless_reset();
        ResetAckStepMs = RESET_ACK_POLL_MS;
        LinkReport = LinkShowReport; // the client's message boxes
        QorStopDecoding = plat_event_create(NULL, 1, c.set ? 1 : 0, NULL);
        fake_sleeps = 0;
        fake_slept_us = 0;
        fake_clear_at = c.clear_at;
        LinkSleepUs = fake_sleep;
        AwaitResetAck(owner);
        LinkSleepUs = plat_sleep_us;
        EXPECT_EQ(fake_sleeps, c.sleeps);
        EXPECT_EQ(fake_slept_us, c.sleeps * 100000ull);
        ASSERT_EQ(headless_message_count(), c.messages);
        if (c.messages) {
            HeadlessMessage m;
            ASSERT_EQ(headless_message_get(0, &m), 0);
            EXPECT_STREQ(m.text, "Server did not respond to our reset request!");
            EXPECT_STREQ(m.caption, "Client");
            EXPECT_EQ(m.owner, owner);
        }
        if (c.clear_at == 0 && c.set) {
            // The poll never clears the request itself.
            EXPECT_EQ(plat_wait_one(QorStopDecoding, 0), 0);
        }
        plat_close(QorStopDecoding);
        QorStopDecoding = PLAT_NO_HANDLE;
    }
}

// One AwaitResetAck with the client's message boxes and counted fake
// pauses, the request cleared during pause `clear_at` (0: never), with
// these steps; the settings are the client's again afterwards.
static void await_with_fake_pauses(uint32_t step_ms, uint32_t first_us, uint32_t clear_at) {
    headless_reset();
    LinkReport = LinkShowReport; // the client's message boxes
    QorStopDecoding = plat_event_create(NULL, 1, 1, NULL);
    fake_sleeps = 0;
    fake_slept_us = 0;
    fake_clear_at = clear_at;
    LinkSleepUs = fake_sleep;
    ResetAckStepMs = step_ms;
    ResetAckFirstUs = first_us;
    AwaitResetAck(NULL);
    ResetAckFirstUs = 0;
    ResetAckStepMs = RESET_ACK_POLL_MS;
    LinkSleepUs = plat_sleep_us;
    plat_close(QorStopDecoding);
    QorStopDecoding = PLAT_NO_HANDLE;
}

// A 1 ms step keeps the 3.1 s limit in 3,100 looks; a cleared request is
// seen within one step, not one 100 ms pause.
TEST(AwaitResetAck, ShortStepKeepsTheLimit) {
    const struct {
        const char *name;
        uint32_t clear_at, sleeps, messages;
    } cases[] = {{"cleared during the first step", 1, 1, 0},
                 {"cleared during the 3,100th step", 3100, 3100, 1},
                 {"never cleared", 0, 3100, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        await_with_fake_pauses(1, 0, c.clear_at);
        EXPECT_EQ(fake_sleeps, c.sleeps);
        EXPECT_EQ(fake_slept_us, c.sleeps * 1000ull);
        EXPECT_EQ(headless_message_count(), c.messages);
    }
}

// The checker's quick first looks: 50 us apart for the first 2 ms (40
// pauses), then 1 ms steps, within the same 3.1 s limit.
TEST(AwaitResetAck, QuickFirstLooksKeepTheLimit) {
    const struct {
        const char *name;
        uint32_t step_ms, first_us, clear_at, sleeps, messages;
        uint64_t slept_us;
        uint32_t last_us; // the last pause taken
    } cases[] = {
        {"cleared during the first quick pause", 1, 50, 1, 1, 0, 50, 50},
        {"cleared during the last quick pause", 1, 50, 40, 40, 0, 2000, 50},
        {"cleared during the first step after them", 1, 50, 41, 41, 0, 3000, 1000},
        {"never cleared", 1, 50, 0, 40 + 3098, 1, 3100000, 1000},
        // 30 us does not divide 2 ms: the quick looks run past it (67 x 30
        // us), and the last step is cut so that the total stays 3.1 s.
        {"a pause that does not divide the quick span", 1, 30, 0, 67 + 3098, 1, 3100000, 990},
        {"a quick pause as long as the step is none", 1, 1000, 0, 3100, 1, 3100000, 1000},
        // 100 ms steps after them: 30 whole ones, and the last cut to 98 ms.
        {"quick looks before 100 ms steps", RESET_ACK_POLL_MS, 50, 0, 40 + 31, 1, 3100000, 98000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        await_with_fake_pauses(c.step_ms, c.first_us, c.clear_at);
        EXPECT_EQ(fake_sleeps, c.sleeps);
        EXPECT_EQ(fake_slept_us, c.slept_us);
        EXPECT_EQ(fake_last_us, c.last_us);
        EXPECT_EQ(headless_message_count(), c.messages);
    }
}

// A failed test of the event counts as acknowledged.
TEST(AwaitResetAck, FailedTestReturnsAtOnce) {
    headless_reset();
    LinkReport = LinkShowReport; // the client's message boxes
    QorStopDecoding = plat_event_create(NULL, 1, 1, NULL);
    plat_close(QorStopDecoding); // stale handle: every wait fails
    fake_sleeps = 0;
    fake_clear_at = 0;
    LinkSleepUs = fake_sleep;
    AwaitResetAck(NULL);
    LinkSleepUs = plat_sleep_us;
    EXPECT_EQ(fake_sleeps, 0u);
    EXPECT_EQ(headless_message_count(), 0u);
    QorStopDecoding = PLAT_NO_HANDLE;
}

// The silent poll that zendral-check uses after a failed run: the caller's
// number of looks, each with its pause, and no message whatever the outcome.
TEST(PollResetAck, CountsTheCallersLooksSilently) {
    struct Case {
        const char *name;
        bool set;
        uint32_t clear_at, looks, sleeps;
        int32_t result;
    } cases[] = {
        {"clear at once", false, 0, 5, 0, RESET_ACK_CLEARED},
        {"cleared during the 3rd pause", true, 3, 5, 3, RESET_ACK_CLEARED},
        {"never cleared", true, 0, 5, 5, RESET_ACK_NO_ANSWER},
        // Cleared during the last pause: no look follows it.
        {"cleared during the last pause", true, 5, 5, 5, RESET_ACK_NO_ANSWER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        headless_reset();
        LinkReport = LinkShowReport; // the client's message boxes
        QorStopDecoding = plat_event_create(NULL, 1, c.set ? 1 : 0, NULL);
        fake_sleeps = 0;
        fake_clear_at = c.clear_at;
        LinkSleepUs = fake_sleep;
        EXPECT_EQ(PollResetAck(PLAT_NO_HANDLE, c.looks), c.result);
        LinkSleepUs = plat_sleep_us;
        EXPECT_EQ(fake_sleeps, c.sleeps);
        EXPECT_EQ(headless_message_count(), 0u);
        plat_close(QorStopDecoding);
        QorStopDecoding = PLAT_NO_HANDLE;
    }
}

TEST(AwaitResetAck, StopEndsThePoll) {
    headless_reset();
    LinkReport = LinkShowReport; // the client's message boxes
    QorStopDecoding = plat_event_create(NULL, 1, 1, NULL);
    FeederStopEvent = plat_event_create(NULL, 0, 1, NULL);
    EXPECT_EQ(AwaitResetAck(NULL, FeederStopEvent), 1);
    EXPECT_EQ(plat_wait_one(FeederStopEvent, 0), PLAT_WAIT_TIMEOUT) << "stop not consumed";
    EXPECT_EQ(plat_wait_one(QorStopDecoding, 0), 0) << "request must stay set";
    // Acknowledged: no stop reported, even with a stop pending.
    plat_event_reset(QorStopDecoding);
    plat_event_set(FeederStopEvent);
    EXPECT_EQ(AwaitResetAck(NULL, FeederStopEvent), 0);
    EXPECT_EQ(headless_message_count(), 0u);
    plat_close(QorStopDecoding);
    plat_close(FeederStopEvent);
    QorStopDecoding = FeederStopEvent = PLAT_NO_HANDLE;
}

} // namespace
