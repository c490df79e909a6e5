// The decimal option parser: what it takes, what it refuses, and the
// message each refusal prints.
#include "cli/cli_number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NumberCase {
    const char *text; // NULL: the option was the last argument
    uint64_t max;
    int result;
    uint64_t value;      // when result is 0
    const char *message; // what stderr shows, "" for nothing
};

const NumberCase kCases[] = {
    {"0", 10, 0, 0, ""},
    {"10", 10, 0, 10, ""},
    {"007", 10, 0, 7, ""}, // leading zeros are still decimal, not octal
    {"18446744073709551615", UINT64_MAX, 0, UINT64_MAX, ""},
    {"11", 10, -1, 0, "prog: bad number for --n: 11\n"},
    // One past 2^64: strtoull saturates and sets ERANGE.
    {"18446744073709551616", UINT64_MAX, -1, 0, "prog: bad number for --n: 18446744073709551616\n"},
    {"12x", 100, -1, 0, "prog: bad number for --n: 12x\n"},
    {"1 ", 100, -1, 0, "prog: bad number for --n: 1 \n"},
    // strtoull would negate "-1" into a huge value, and skip the space.
    {"-1", UINT64_MAX, -1, 0, "prog: --n needs a number\n"},
    {"+1", 100, -1, 0, "prog: --n needs a number\n"},
    {" 1", 100, -1, 0, "prog: --n needs a number\n"},
    {"0x10", 100, -1, 0, "prog: bad number for --n: 0x10\n"},
    {"", 100, -1, 0, "prog: --n needs a number\n"},
    {NULL, 100, -1, 0, "prog: --n needs a number\n"},
};

TEST(CliNumber, TakesDigitsUpToTheLimitAndNamesTheOptionOtherwise) {
    for (const NumberCase &c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        uint64_t out = 12345;
        testing::internal::CaptureStderr();
        int rc = cli_parse_u64("prog", "--n", c.text, c.max, &out);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(out, c.result == 0 ? c.value : 12345u) << "a refusal leaves *out alone";
        EXPECT_EQ(err, c.message);
    }
}

TEST(CliNumber, ThirtyTwoBitFormKeepsItsLimit) {
    uint32_t out = 7;
    EXPECT_EQ(cli_parse_u32("prog", "--n", "4294967295", UINT32_MAX, &out), 0);
    EXPECT_EQ(out, UINT32_MAX);
    testing::internal::CaptureStderr();
    // 2^32 must not wrap to 0.
    EXPECT_EQ(cli_parse_u32("prog", "--n", "4294967296", UINT32_MAX, &out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: bad number for --n: 4294967296\n");
    EXPECT_EQ(out, UINT32_MAX);
}

} // namespace
