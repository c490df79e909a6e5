// The decimal option parser: what it takes, what it refuses, and the
// message each refusal prints.
#include "cli/cli_number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NumberCase {
    const char *text; // NULL: the option was the last argument
    uint64_t min, max;
    int result;
    uint64_t value;      // when result is 0
    const char *message; // what stderr shows, "" for nothing
};

const NumberCase kCases[] = {
    {"0", 0, 10, 0, 0, ""},
    {"10", 0, 10, 0, 10, ""},
    {"007", 0, 10, 0, 7, ""}, // leading zeros are still decimal, not octal
    {"18446744073709551615", 0, UINT64_MAX, 0, UINT64_MAX, ""},
    {"11", 0, 10, -1, 0, "prog: --n takes 0 .. 10, not 11\n"},
    // Below the range: refused with the range, not taken as a default.
    {"0", 1, 10, -1, 0, "prog: --n takes 1 .. 10, not 0\n"},
    // One past 2^64: strtoull saturates and sets ERANGE; still out of range.
    {"18446744073709551616", 0, UINT64_MAX, -1, 0,
     "prog: --n takes 0 .. 18446744073709551615, not 18446744073709551616\n"},
    {"12x", 0, 100, -1, 0, "prog: bad number for --n: 12x\n"},
    {"1 ", 0, 100, -1, 0, "prog: bad number for --n: 1 \n"},
    // strtoull would negate "-1" into a huge value, and skip the space.
    {"-1", 0, UINT64_MAX, -1, 0, "prog: --n needs a number\n"},
    {"+1", 0, 100, -1, 0, "prog: --n needs a number\n"},
    {" 1", 0, 100, -1, 0, "prog: --n needs a number\n"},
    {"0x10", 0, 100, -1, 0, "prog: bad number for --n: 0x10\n"},
    {"", 0, 100, -1, 0, "prog: --n needs a number\n"},
    {NULL, 0, 100, -1, 0, "prog: --n needs a number\n"},
};

TEST(CliNumber, TakesDigitsInTheRangeAndNamesTheOptionOtherwise) {
    for (const NumberCase &c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        uint64_t out = 12345;
        testing::internal::CaptureStderr();
        int rc = cli_parse_number("prog", "--n", c.text, c.min, c.max, &out);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(out, c.result == 0 ? c.value : 12345u) << "a refusal leaves *out alone";
        EXPECT_EQ(err, c.message);
    }
}

} // namespace
