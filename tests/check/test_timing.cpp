// Median, 99th percentile (nearest rank) and maximum of the server's
// timings, as the summary and every report give them.
#include "check/session/check_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TimingCase {
    const char *why;
    std::vector<uint32_t> values; // in any order
    CheckTiming expect;
};

std::vector<uint32_t> one_to(uint32_t n) {
    std::vector<uint32_t> v;
    for (uint32_t i = n; i >= 1; i--) // descending: the summary sorts
        v.push_back(i);
    return v;
}

} // namespace

TEST(CheckTiming, MedianP99AndMax) {
    const TimingCase cases[] = {
        {"none: all zero", {}, {0, 0, 0, 0}},
        {"one value is all three", {7}, {1, 7, 7, 7}},
        // An even count takes the lower of the two middle values.
        {"two values", {9, 3}, {2, 3, 9, 9}},
        // Nearest rank: 99 of 100 values lie at or below the 99th.
        {"1..100", one_to(100), {100, 50, 99, 100}},
        // 101 values: rank ceil(99.99) = 100.
        {"1..101", one_to(101), {101, 51, 100, 101}},
        // One slow unit among many fast ones shows in p99 only once it is
        // more than one in a hundred.
        {"one outlier in 200",
         [] {
             std::vector<uint32_t> v(199, 10);
             v.push_back(5000);
             return v;
         }(),
         {200, 10, 10, 5000}},
        {"duplicates", {4, 4, 4, 4}, {4, 4, 4, 4}},
    };
    for (const TimingCase &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint32_t> values = c.values;
        CheckTiming t;
        check_timing_summarise(values.empty() ? nullptr : values.data(), (uint32_t)values.size(),
                               &t);
        EXPECT_EQ(t.count, c.expect.count);
        EXPECT_EQ(t.median_us, c.expect.median_us);
        EXPECT_EQ(t.p99_us, c.expect.p99_us);
        EXPECT_EQ(t.max_us, c.expect.max_us);
    }
}

// A whole run's durations are counted, not kept: the figures are the same
// as from the sorted list, also for values past the exact range and for
// counts where median and 99th percentile fall on either side of it.
TEST(CheckTiming, CountedRunGivesTheSameFigures) {
    const uint32_t seed = 20261219u;
    SCOPED_TRACE(seed);
    uint32_t state = seed;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (uint32_t round = 0; round < 40; round++) {
        std::vector<uint32_t> values;
        const uint32_t n = 1 + next() % 3000;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t r = next();
            // Mostly short; some just below, at and past the exact range.
            values.push_back(r % 10 == 0   ? CHECK_TIMING_EXACT_US - 1 + (r >> 8) % 3
                             : r % 10 == 1 ? CHECK_TIMING_EXACT_US + (r >> 8) % 5000000
                                           : (r >> 8) % 3000);
        }
        CheckTimingCounts counts = {};
        // Counted in pieces, as stream after stream.
        for (uint32_t at = 0; at < n; at += 97)
            check_timing_count(&counts, values.data() + at, n - at < 97 ? n - at : 97);
        CheckTiming want, got;
        check_timing_summarise(values.data(), n, &want);
        check_timing_counted(&counts, &got);
        EXPECT_EQ(got.count, want.count) << round;
        EXPECT_EQ(got.median_us, want.median_us) << round;
        EXPECT_EQ(got.p99_us, want.p99_us) << round;
        EXPECT_EQ(got.max_us, want.max_us) << round;
        check_timing_counts_free(&counts);
    }
    CheckTimingCounts none = {};
    CheckTiming t;
    check_timing_counted(&none, &t);
    EXPECT_EQ(t.count, 0u);
}
