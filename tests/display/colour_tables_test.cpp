// The colour lookup tables: the colour points and clamps, every entry against
// the formulas, and the SIMD row kernel against its portable form.
#include "display/colour_tables.h"
#include "display_fixture.h"
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

class ColourTables : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BuildColourTables();
    }
};

struct ColourCase {
    const char *what;
    int y, cb, cr;
    int r, g, b;
};

const ColourCase kColourCases[] = {
    {"black", 16, 128, 128, 0, 0, 0},
    {"white", 235, 128, 128, 255, 255, 255},
    {"grey 126", 126, 128, 128, 128, 128, 128},
    // 298 * 4 + 128 = 1320, / 256 = 5.16: rounds to 5, a plain >> 8 of
    // 298 * 4 would give 4.
    {"rounding at Y 20", 20, 128, 128, 5, 5, 5},
    {"just below black", 15, 128, 128, 0, 0, 0},
    {"far below black", 0, 128, 128, 0, 0, 0},
    // Each colour clamps by itself: G stays inside while R and B clamp.
    {"index 0", 0, 0, 0, 0, 135, 0},
    {"last index", 255, 255, 255, 255, 125, 255},
    {"red point", 81, 90, 240, 255, 0, 0},
    {"green point", 145, 54, 34, 0, 255, 1},
    {"blue point", 41, 240, 110, 0, 0, 255},
};

TEST_F(ColourTables, ColourPointsAndClamps) {
    for (const ColourCase &c : kColourCases) {
        uint32_t i = ct_index((uint32_t)c.y, (uint32_t)c.cb, (uint32_t)c.cr);
        EXPECT_EQ(c.r, ::ColourTables.R[i]) << c.what;
        EXPECT_EQ(c.g, ::ColourTables.G[i]) << c.what;
        EXPECT_EQ(c.b, ::ColourTables.B[i]) << c.what;
    }
}

TEST_F(ColourTables, IndexPutsYHighAndCrLow) {
    EXPECT_EQ(0u, ct_index(0, 0, 0));
    EXPECT_EQ(0xFFFFFFu, ct_index(255, 255, 255));
    EXPECT_EQ(0x10807Fu, ct_index(16, 128, 127));
}

TEST_F(ColourTables, RIgnoresCbAndBIgnoresCr) {
    for (int y = 0; y < 256; y += 5) {
        for (int v = 0; v < 256; v++) {
            // R along Cb, with Cr fixed at v; B along Cr, with Cb fixed at v.
            uint8_t r0 = ::ColourTables.R[ct_index(y, 0, v)];
            uint8_t b0 = ::ColourTables.B[ct_index(y, v, 0)];
            for (int u = 1; u < 256; u += 3) {
                ASSERT_EQ(r0, ::ColourTables.R[ct_index(y, u, v)]) << "y " << y << " cr " << v;
                ASSERT_EQ(b0, ::ColourTables.B[ct_index(y, v, u)]) << "y " << y << " cb " << v;
            }
        }
    }
}

// Every entry of all three tables against the formulas with multiplications.
TEST_F(ColourTables, EveryEntryMatchesTheFormulas) {
    uint32_t wrong = 0;
    for (int y = 0; y < 256; y++) {
        for (int cb = 0; cb < 256; cb++) {
            for (int cr = 0; cr < 256; cr++) {
                FxBgr want = fx_reference(y, cb, cr);
                uint32_t i = ct_index(y, cb, cr);
                if (::ColourTables.R[i] != want.r || ::ColourTables.G[i] != want.g ||
                    ::ColourTables.B[i] != want.b) {
                    if (wrong++ < 10)
                        ADD_FAILURE() << "y " << y << " cb " << cb << " cr " << cr << ": got "
                                      << (int)::ColourTables.R[i] << "," << (int)::ColourTables.G[i]
                                      << "," << (int)::ColourTables.B[i] << " want " << (int)want.r
                                      << "," << (int)want.g << "," << (int)want.b;
                }
            }
        }
    }
    EXPECT_EQ(0u, wrong);
}

TEST(ColourTablesBuild, TablesAreHugePageAligned) {
    EXPECT_EQ(0u, (uintptr_t)::ColourTables.R % PLAT_HUGE_PAGE_BYTES);
    EXPECT_EQ(0u, (uintptr_t)::ColourTables.G % PLAT_HUGE_PAGE_BYTES);
    EXPECT_EQ(0u, (uintptr_t)::ColourTables.B % PLAT_HUGE_PAGE_BYTES);
}

#if defined(CT_HAVE_SSE2)
// The SIMD row fill against the portable one for every (Y, Cb) row the build
// uses, with guard bytes around the three outputs.
TEST(ColourTablesBuild, Sse2RowFillMatchesPortable) {
    const uint8_t kGuard = 0xA5;
    uint8_t simd[3][256 + 32], plain[3][256 + 32];
    for (int y = 0; y < 256; y++) {
        for (int cb = 0; cb < 256; cb++) {
            int32_t r_sum = -56992 + 298 * y;
            int32_t g_sum = 34784 + 298 * y - 100 * cb;
            int32_t b_sum = -70688 + 298 * y + 516 * cb;
            uint8_t b = (uint8_t)(b_sum < 0 ? 0 : (b_sum >> 8) > 255 ? 255 : (b_sum >> 8));
            memset(simd, kGuard, sizeof simd);
            memset(plain, kGuard, sizeof plain);
            ct_fill_cr_row_sse2(r_sum, g_sum, b, simd[0] + 16, simd[1] + 16, simd[2] + 16);
            ct_fill_cr_row_c(r_sum, g_sum, b, plain[0] + 16, plain[1] + 16, plain[2] + 16);
            ASSERT_EQ(0, memcmp(simd, plain, sizeof simd)) << "y " << y << " cb " << cb;
            for (int t = 0; t < 3; t++) {
                for (int k = 0; k < 16; k++) {
                    ASSERT_EQ(kGuard, simd[t][k]);
                    ASSERT_EQ(kGuard, simd[t][16 + 256 + k]);
                }
            }
        }
    }
}
#endif

} // namespace
