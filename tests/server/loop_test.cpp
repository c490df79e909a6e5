// The protocol loop in process, with a picture source that the test
// controls: a full queue holds QorDone back until a picture is taken, and a
// picture request waits until a picture is ready.
#include "link/server_link.h"
#include "platform/kernel.h"
#include "server/server.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string.h>

namespace {

// The fake source, a decoding one: each unit fed gives one picture, the
// stream's end `fake_end_pictures` more. While `fake_slow` is set a unit
// takes until `fake_gate` is set (10 s at most), so a test can reset the
// stream while a unit is being decoded.
std::atomic<int> fake_feeds;
std::atomic<int> fake_drops;
std::atomic<int> fake_released;
std::atomic<int> fake_slow;
std::atomic<int> fake_end_pictures;
PlatHandle fake_gate = PLAT_NO_HANDLE;

int fake_init(void *, const ServerSourceSetup *) {
    return 0;
}
int fake_open(void *, uint32_t) {
    return 0;
}
void fake_feed(void *, const uint8_t *, uint32_t, ServerPictureSink *sink) {
    fake_feeds++;
    if (fake_slow) {
        plat_wait_one(fake_gate, 10000);
    }
    sink->put(sink, (void *)1);
}
void fake_flush(void *, ServerPictureSink *sink) {
    for (int i = 0; i < fake_end_pictures; i++) {
        if (sink->put(sink, (void *)1) != 0) {
            return;
        }
    }
}
void fake_drop(void *) {
    fake_drops++;
}
int fake_pack(void *, void *, uint8_t *area, size_t, ServerPictureInfo *info) {
    memset(area, 0x80, 16 * 16 * 3 / 2);
    *info = ServerPictureInfo{16, 16, 16, 0};
    return 0;
}
void fake_release(void *, void *) {
    fake_released++;
}
void fake_close(void *) {}

const ServerBackend fake_backend = {"fake",     0,         fake_init, fake_open, fake_feed,
                                    fake_flush, fake_drop, NULL,      fake_pack, fake_release,
                                    fake_close, NULL};

void run_loop(void *arg) {
    const ServerOptions *o = (const ServerOptions *)arg;
    server_run(o);
}

class Loop : public testing::Test {
  protected:
    void SetUp() override {
        session = test_unique_session();
        ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
        memset(&options, 0, sizeof options);
        options.backend = &fake_backend;
        options.block_size = SHARED_BLOCK_SIZE;
        ServerStopRequested = 0;
        fake_feeds = 0;
        fake_drops = 0;
        fake_released = 0;
        fake_slow = 0;
        fake_end_pictures = 0;
        fake_gate = plat_event_create(NULL, 1, 0, NULL);
        ASSERT_NE(fake_gate, PLAT_NO_HANDLE);
        thread = plat_thread_start(run_loop, &options);
        // Connect once the loop has made its objects (QorAvailable comes
        // last); a probe before that would make the block itself.
        for (int i = 0; i < 1000; i++) {
            for (const std::string &name : session_objects(session)) {
                if (name.size() > 13 && name.compare(name.size() - 13, 13, ".QorAvailable") == 0) {
                    ASSERT_EQ(ConnectToServer(), LINK_CONNECTED);
                    return;
                }
            }
            plat_sleep_ms(10);
        }
        FAIL() << "the loop never made its objects";
    }
    void TearDown() override {
        DisconnectFromServer();
        server_request_stop();
        plat_event_set(fake_gate);
        EXPECT_EQ(plat_wait_one(thread, 10000), 0);
        plat_close(thread);
        plat_close(fake_gate);
        EXPECT_TRUE(session_objects(session).empty());
    }
    void Exec(uint32_t command) {
        SharedView->Command = command;
        SharedView->UnitLength = 3;
        memcpy(SharedView->UnitArea, "\0\0\1", 3);
        plat_event_reset(QorDone);
        plat_event_set(QorExec);
    }
    // Sends a unit; true when its QorDone came within 300 ms (an answered
    // unit's comes in microseconds, a held one not at all).
    bool Answered(uint32_t command) {
        Exec(command);
        return plat_wait_one(QorDone, 300) == 0;
    }
    // Sends units until one's QorDone is held; how many were sent. Each
    // next unit waits until the decoder has taken the last one and had
    // time to hand over its picture, so the count does not depend on how
    // far the decoder lags behind the answers.
    int UnitsUntilHeld(int most) {
        for (int sent = 1; sent <= most; sent++) {
            if (!Answered(DecodeUnit))
                return sent;
            for (int i = 0; i < 1000 && fake_feeds < sent; i++)
                plat_sleep_ms(1);
            plat_sleep_ms(20);
        }
        return most + 1;
    }
    std::string session;
    ServerOptions options;
    PlatHandle thread = PLAT_NO_HANDLE;
};

// Eight pictures may wait: the unit that finds them all waiting has its
// QorDone held until a picture is taken. That is the ninth, or the eighth
// when its own picture came before the loop looked.
TEST_F(Loop, EightWaitingPicturesHoldQorDoneUntilOneIsTaken) {
    int held_at = UnitsUntilHeld(20);
    EXPECT_GE(held_at, 8);
    EXPECT_LE(held_at, 9);
    plat_event_set(QorRequested);
    EXPECT_EQ(plat_wait_one(QorAvailable, 10000), 0);
    EXPECT_EQ(plat_wait_one(QorDone, 10000), 0) << "QorDone after the picture was taken";
}

TEST_F(Loop, RequestWaitsForAPicture) {
    plat_event_set(QorRequested);
    EXPECT_EQ(plat_wait_one(QorAvailable, 300), PLAT_WAIT_TIMEOUT) << "a picture from nothing";
    Exec(DecodeUnit);
    EXPECT_EQ(plat_wait_one(QorAvailable, 10000), 0);
    EXPECT_EQ(plat_wait_one(QorDone, 10000), 0);
    EXPECT_EQ(SharedView->FrameHeader.Width, 16u);
}

// A held-back QorDone is released before the reset acknowledgement, never
// after it, where it would answer the next session's first unit.
TEST_F(Loop, HeldQorDoneGoesOutBeforeTheAcknowledgement) {
    ASSERT_LE(UnitsUntilHeld(20), 9);
    plat_event_set(QorStopDecoding);
    AwaitResetAck(NULL);
    EXPECT_EQ(plat_wait_one(QorStopDecoding, 0), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(plat_wait_one(QorDone, 0), 0) << "QorDone must already stand at the acknowledgement";
    EXPECT_GE(fake_drops.load(), 1);
}

// A reset while a unit is being decoded, with more units queued behind it:
// the units were answered as soon as they were copied; the acknowledgement
// waits for the unit at hand, and nothing queued before it is decoded or
// handed out after it. Both ways a reset comes: a reset request alone, and
// ResetStream with its request.
TEST_F(Loop, ResetDropsTheQueuedUnitsAndPicturesBeforeItsAcknowledgement) {
    for (bool reset_stream : {false, true}) {
        SCOPED_TRACE(reset_stream ? "ResetStream" : "reset request");
        fake_slow = 1;
        plat_event_reset(fake_gate);
        int feeds_before = fake_feeds;
        for (int i = 0; i < 4; i++) {
            ASSERT_TRUE(Answered(DecodeUnit)) << "unit " << i << " waited for its decoding";
            // The first is in the decoder's hands before the others queue.
            for (int look = 0; i == 0 && look < 1000 && fake_feeds == feeds_before; look++)
                plat_sleep_ms(1);
        }
        if (reset_stream)
            Exec(ResetStream);
        plat_event_set(QorStopDecoding);
        plat_sleep_ms(200);
        EXPECT_EQ(plat_wait_one(QorStopDecoding, 0), 0) << "acknowledged mid-unit";
        fake_slow = 0;
        plat_event_set(fake_gate);
        AwaitResetAck(NULL);
        EXPECT_EQ(fake_feeds - feeds_before, 1) << "a queued unit was decoded after the reset";
        plat_event_set(QorRequested);
        EXPECT_EQ(plat_wait_one(QorAvailable, 300), PLAT_WAIT_TIMEOUT)
            << "a picture of the dropped stream";
        ASSERT_TRUE(Answered(DecodeUnit)) << "the new session's first unit";
        EXPECT_EQ(plat_wait_one(QorAvailable, 10000), 0) << "the new session's picture";
    }
}

} // namespace

namespace {

// Sessions: which requests a new session answers. The pid is the one the
// feeder writes after the acknowledgement.
class LoopSessions : public Loop {
  protected:
    void Session(uint32_t pid) {
        Exec(ResetStream);
        plat_event_set(QorStopDecoding);
        AwaitResetAck(NULL);
        SharedView->ClientProcessId = pid;
    }
    // A unit that gives one picture; its QorDone comes at once (room for 8).
    void Unit() {
        Exec(DecodeUnit);
        ASSERT_EQ(plat_wait_one(QorDone, 10000), 0);
    }
    void Answered(const char *what) {
        EXPECT_EQ(plat_wait_one(QorAvailable, 10000), 0) << what;
    }
    void NotAnswered(const char *what) {
        EXPECT_EQ(plat_wait_one(QorAvailable, 300), PLAT_WAIT_TIMEOUT) << what;
    }
};

// A request left unanswered when its client went: another client's session
// must not see an answer it never asked for, and its own request is answered.
TEST_F(LoopSessions, RequestOfAClientThatWentIsDropped) {
    Session(111);
    Unit();
    plat_event_set(QorRequested);
    Answered("the first request");
    plat_event_set(QorRequested); // nothing left: stays pending
    NotAnswered("a picture from nothing");
    Session(222);
    Unit();
    NotAnswered("the departed client's request was answered in the new session");
    plat_event_set(QorRequested);
    Answered("the new client's own request");
    NotAnswered("two answers");
}

// An answer that a client never took: withdrawn when another client's
// session shows its id, left for the same client's next display thread.
TEST_F(LoopSessions, AnswerNobodyTookIsWithdrawnForAnotherClient) {
    struct Case {
        uint32_t next_pid;
        bool still_set;
    } cases[] = {{222, false}, {111, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.next_pid);
        Session(111);
        Unit();
        plat_event_set(QorRequested);
        plat_sleep_ms(300); // answered, and the answer left standing
        Session(c.next_pid);
        Unit();
        EXPECT_EQ(plat_wait_one(QorAvailable, 0) == 0, c.still_set);
    }
}

// Table: how the request of an earlier session fares, by who runs the next
// one and how the earlier one ended.
TEST_F(LoopSessions, RequestOfTheSameClientIsAnsweredInItsNextSession) {
    struct Case {
        const char *why;
        bool reset_request; // the earlier session stopped by a reset request alone
        bool ask_again;     // a new QorRequested before the new session's first unit
        uint32_t next_pid;
    } cases[] = {
        // A display thread that goes on across sessions (the feeder ended).
        {"same client, ended session", false, false, 111},
        // The successor of a stopped display thread does not ask again.
        {"same client, stopped session", true, false, 111},
        // Two requesters merged: the one answer goes to the newer.
        {"another client asked before its first unit", false, true, 222},
        {"another client asked after its reset request", true, true, 222},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Session(111);
        Unit();
        plat_event_set(QorRequested);
        Answered("the first request");
        plat_event_set(QorRequested); // nothing left: pending
        NotAnswered("a picture from nothing");
        if (c.reset_request) {
            plat_event_set(QorStopDecoding);
            AwaitResetAck(NULL);
        }
        Exec(ResetStream);
        plat_event_set(QorStopDecoding);
        if (c.ask_again)
            plat_event_set(QorRequested);
        AwaitResetAck(NULL);
        SharedView->ClientProcessId = c.next_pid;
        Unit();
        Answered("the waiting request");
        NotAnswered("two answers");
    }
}

// EndOfStream is answered once every picture has been handed out, those
// the decoder gives only at the end (two here) included.
TEST_F(LoopSessions, EndOfStreamIsAnsweredAfterTheLastPicture) {
    Session(111);
    fake_end_pictures = 1;
    Unit();
    Exec(EndOfStream);
    EXPECT_EQ(plat_wait_one(QorDone, 300), PLAT_WAIT_TIMEOUT) << "two pictures still wait";
    plat_event_set(QorRequested);
    Answered("picture 0");
    EXPECT_EQ(plat_wait_one(QorDone, 300), PLAT_WAIT_TIMEOUT) << "one picture still waits";
    plat_event_set(QorRequested);
    Answered("picture 1");
    EXPECT_EQ(plat_wait_one(QorDone, 10000), 0) << "every picture was handed out";
}

// A held EndOfStream answer goes out at a reset request, before the
// acknowledgement; a new command cancels it instead: sent after it, it would
// answer that command.
TEST_F(LoopSessions, HeldEndOfStreamAnswerAtAResetAndAtANewCommand) {
    Session(111);
    Unit();
    Exec(EndOfStream);
    EXPECT_EQ(plat_wait_one(QorDone, 300), PLAT_WAIT_TIMEOUT);
    plat_event_set(QorStopDecoding);
    AwaitResetAck(NULL);
    EXPECT_EQ(plat_wait_one(QorDone, 0), 0) << "QorDone must stand at the acknowledgement";

    Session(111);
    Unit();
    Exec(EndOfStream);
    EXPECT_EQ(plat_wait_one(QorDone, 300), PLAT_WAIT_TIMEOUT);
    Session(222);
    EXPECT_EQ(plat_wait_one(QorDone, 300), PLAT_WAIT_TIMEOUT) << "a late answer after ResetStream";
}

} // namespace
