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
