// The decoding thread's queues under a source that the test holds in its
// first unit: the units queue stops at its marks whatever the client sends,
// and at most eight pictures wait.
#include "platform/kernel.h"
#include "server/decode/decode.h"
#include "wire/shared_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Each unit gives `hold_pictures` pictures; the first waits for `hold_gate`.
std::atomic<int> hold_feeds;
std::atomic<int> hold_live; // pictures put and not yet released
int hold_pictures = 1;
PlatHandle hold_gate = PLAT_NO_HANDLE;

int hold_init(void *, const ServerSourceSetup *) {
    return 0;
}
int hold_open(void *, uint32_t) {
    return 0;
}
void hold_feed(void *, const uint8_t *, uint32_t, ServerPictureSink *sink) {
    if (hold_feeds++ == 0)
        plat_wait_one(hold_gate, 10000);
    for (int i = 0; i < hold_pictures; i++) {
        hold_live++;
        if (sink->put(sink, (void *)1) != 0)
            return;
    }
}
void hold_flush(void *, ServerPictureSink *) {}
void hold_drop(void *) {}
int hold_pack(void *, void *, uint8_t *, size_t, ServerPictureInfo *) {
    return 0;
}
void hold_release(void *, void *) {
    hold_live--;
}
void hold_close(void *) {}

const ServerBackend kHold = {"hold",    0,    hold_init, hold_open,    hold_feed,  hold_flush,
                             hold_drop, NULL, hold_pack, hold_release, hold_close, NULL};

class Decode : public testing::Test {
  protected:
    void SetUp() override {
        hold_feeds = 0;
        hold_live = 0;
        hold_pictures = 1;
        hold_gate = plat_event_create(NULL, 1, 0, NULL);
        ASSERT_NE(hold_gate, PLAT_NO_HANDLE);
        ServerSourceSetup setup = {};
        ASSERT_EQ(server_source_create(&kHold, &setup, &source), 0);
        d = decode_start(&source);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        plat_event_set(hold_gate);
        decode_end(d);
        EXPECT_EQ(hold_live.load(), 0) << "a picture was never released";
        server_source_destroy(&source);
        plat_close(hold_gate);
    }
    // Waits (10 s at most) until `done` holds.
    template <typename F> bool Within(F done) {
        for (int i = 0; i < 1000 && !done(); i++)
            plat_sleep_ms(10);
        return done();
    }
    ServerSource source = {};
    Decoder *d = nullptr;
};

// A client that never waits for QorDone: units of each size are refused
// once the queue is over its marks, so what it holds stays below
// DECODE_UNIT_BYTES_HIGH plus one unit. The decoder sits in its first unit
// meanwhile.
TEST_F(Decode, TheUnitsQueueStopsAtItsMarks) {
    struct Case {
        uint32_t size;
        const char *why;
    } cases[] = {
        {16, "small units: the count's mark"},
        {300 * 1024, "large units: the bytes' mark, one unit past it at most"},
        {UNIT_AREA_SIZE, "units as large as the area"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> unit(c.size, 0);
        unit[2] = 1;
        ASSERT_EQ(decode_unit(d, unit.data(), c.size), 0);
        decode_kick(d);
        ASSERT_TRUE(Within([] { return hold_feeds.load() == 1; })) << "never fed";
        uint64_t queued = 0;
        uint32_t count = 0;
        while (decode_unit(d, unit.data(), c.size) == 0) {
            queued += c.size;
            count++;
            ASSERT_LE(count, DECODE_UNITS_HIGH) << "past the count's mark";
            ASSERT_LT(queued, (uint64_t)DECODE_UNIT_BYTES_HIGH + c.size) << "past the bytes' mark";
        }
        EXPECT_EQ(decode_units_room(d), 0) << "room while the queue is over its marks";
        EXPECT_EQ(decode_unit(d, unit.data(), c.size), -1) << "a unit taken past the marks";
        // The pause empties the queue; the unit at hand goes on.
        plat_event_set(hold_gate);
        decode_pause(d);
        EXPECT_EQ(decode_units_room(d), 1);
        EXPECT_EQ(decode_take(d), nullptr) << "a picture survived the pause";
        decode_resume(d);
        plat_event_reset(hold_gate);
        hold_feeds = 0;
    }
}

// Three pictures a unit: eight wait, the source waits with the ninth, and
// each picture taken lets one more in. The end is drained once every
// picture was taken.
TEST_F(Decode, EightPicturesWaitAtMost) {
    hold_pictures = 3;
    plat_event_set(hold_gate);
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(decode_unit(d, (const uint8_t *)"\0\0\1", 3), 0);
    decode_end_of_stream(d);
    decode_kick(d);
    ASSERT_TRUE(Within([] { return hold_live.load() == 9; })) << hold_live.load();
    plat_sleep_ms(100);
    EXPECT_EQ(hold_live.load(), 9) << "more than eight waiting and one in hand";
    EXPECT_EQ(decode_pictures_full(d), 1);
    int taken = 0;
    for (int looks = 0; taken < 15 && looks < 10000; looks++) {
        void *p = decode_take(d);
        if (p == nullptr) {
            ASSERT_EQ(decode_drained(d), 0) << "drained with pictures to come";
            plat_sleep_ms(1);
            continue;
        }
        source.driver->release(source.priv, p);
        taken++;
    }
    ASSERT_EQ(taken, 15);
    EXPECT_TRUE(Within([this] { return decode_drained(d) == 1; })) << "the end never drained";
    EXPECT_EQ(decode_take(d), nullptr);
}

} // namespace
