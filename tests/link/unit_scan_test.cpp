// The scan-and-copy kernels: every form gives the same hit and writes the
// same bytes, and nothing outside src[0 .. hit].
#include "link/unit_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// One implementation under test; the name goes into the failure trace, so a mismatch says which
// kernel caused it.
struct Form {
    const char *name;
    UnitScanFn fn;
};

// Built at run time because AVX2 depends on the processor: running that form without the check
// could end in an illegal instruction. The C form is in the list on every platform.
std::vector<Form> forms(void) {
    std::vector<Form> f = {{"c", unit_scan_c}};
#if UNIT_SCAN_X86
    f.push_back({"sse2", unit_scan_sse2});
    if (unit_scan_have_avx2()) {
        f.push_back({"avx2", unit_scan_avx2});
    }
#endif
    return f;
}

// Two 32-byte AVX2 vectors on each side of the destination, so a store that runs one vector too
// far still lands inside the buffer, where check() sees it.
const size_t kGuard = 64;

// The plain definition, byte by byte.
uint32_t reference(const std::vector<uint8_t> &src, uint8_t prev2, uint8_t prev1) {
    for (uint32_t i = 0; i < src.size(); i++) {
        uint8_t b1 = i >= 1 ? src[i - 1] : prev1;
        // At i == 1 the byte two back is prev1, not prev2. With src {0, 1} and prev1 == 0, both
        // bytes before the 01 are zero and the hit is 1.
        uint8_t b2 = i >= 2 ? src[i - 2] : (i == 1 ? prev1 : prev2);
        if (src[i] == 1 && b1 == 0 && b2 == 0) {
            return i;
        }
    }
    return (uint32_t)src.size();
}

void check(const std::vector<uint8_t> &src, uint8_t prev2, uint8_t prev1) {
    uint32_t expect = reference(src, prev2, prev1);
    // The 01 itself is copied too: a hit at 1 means 2 bytes. Without a hit the whole span is
    // copied.
    uint32_t copied = expect < src.size() ? expect + 1 : expect;
    for (const Form &f : forms()) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> dst(src.size() + 2 * kGuard, 0xEE);
        ASSERT_EQ(f.fn(dst.data() + kGuard, src.data(), (uint32_t)src.size(), prev2, prev1),
                  expect);
        for (size_t i = 0; i < dst.size(); i++) {
            bool inside = i >= kGuard && i < kGuard + copied;
            ASSERT_EQ(dst[i], inside ? src[i - kGuard] : 0xEE) << "byte " << i;
        }
        // Without a destination only the hit is reported.
        ASSERT_EQ(f.fn(NULL, src.data(), (uint32_t)src.size(), prev2, prev1), expect);
    }
}

TEST(UnitScan, EdgesOfTheSpan) {
    struct Case {
        const char *name;
        std::vector<uint8_t> src;
        uint8_t prev2, prev1;
    } cases[] = {
        {"empty", {}, 0, 0},
        {"01 first, both bytes before it given", {1, 5}, 0, 0},
        {"01 first, one byte before it nonzero", {1, 5}, 0, 7},
        {"01 second, one zero given", {0, 1}, 0, 9},
        {"01 second, farther byte nonzero", {0, 1}, 9, 0},
        {"no code", std::vector<uint8_t>(200, 0), 0, 0},
        {"zeros then 02", {0, 0, 2, 0, 0, 0, 2}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        check(c.src, c.prev2, c.prev1);
    }
}

// A code at every position of spans of every length around the vector
// widths, with zero-rich noise around it.
TEST(UnitScan, CodeAtEveryPosition) {
    std::mt19937 rng(20261218);
    for (uint32_t len = 1; len < 200; len++) {
        // at == len plants nothing, so each length also gets a span without a code.
        for (uint32_t at = 0; at <= len; at++) {
            std::vector<uint8_t> src(len);
            for (uint8_t &b : src) {
                uint32_t r = rng() % 8;
                b = r < 3 ? 0 : (r == 3 ? 2 : (uint8_t)(3 + rng() % 250)); // no stray 01
            }
            if (at < len) {
                src[at] = 1;
                if (at >= 1)
                    src[at - 1] = 0;
                if (at >= 2)
                    src[at - 2] = 0;
            }
            SCOPED_TRACE(testing::Message() << "len " << len << " code ending at " << at);
            check(src, 0, 0);
            // Nonzero bytes before the span cancel a code ending at 0 or 1, so the expected result
            // becomes len; from 2 on it is unchanged.
            check(src, 0xFF, 0xFF);
            // A failed ASSERT in check() returns only from check(), so the loops have to be left
            // here.
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(UnitScan, RandomSpans) {
    const uint32_t seed = 77;
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    for (int round = 0; round < 2000; round++) {
        std::vector<uint8_t> src(rng() % 3000);
        uint32_t zeros = rng() % 4; // from no zeros to mostly zeros
        for (uint8_t &b : src) {
            b = (rng() % 4) < zeros ? 0 : (uint8_t)(rng() % 4 == 0 ? 1 : rng());
        }
        check(src, (uint8_t)(rng() % 2), (uint8_t)(rng() % 2));
        if (HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
