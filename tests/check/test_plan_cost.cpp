// zendral-check -j's start order: the costs it estimates from a stream's
// first bytes (picture size from the first header, pictures counted and
// scaled to the file) and the order they give, the costliest first.
#include "check/check.h"
#include "check/run/check_plan_cost.h"
#include "tests/support/read_file.h"
#include "wire/shared_block.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace {

std::string sample(const char *name) {
    return std::string(ZENDRAL_SAMPLES_DIR) + "/" + name;
}

// Writes bits most significant first, and Exp-Golomb codes.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t used = 0; // bits
    void put(uint32_t value, uint32_t n) {
        for (uint32_t i = n; i-- > 0; used++) {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= (uint8_t)(((value >> i) & 1) << (7 - used % 8));
        }
    }
    void ue(uint32_t value) {
        uint32_t bits = 0;
        while ((value + 1) >> (bits + 1))
            bits++;
        put(0, bits);
        put(value + 1, bits + 1);
    }
};

struct Sps {
    uint32_t profile, width_mbs, height_units, frame_mbs_only;
    int scaling; // 1: a scaling matrix with one list sent
    uint32_t poc_type;
};

// An H.264 stream of a start code and the SPS, emulation prevention added.
std::vector<uint8_t> sps_stream(const Sps &s) {
    BitWriter w;
    w.put(0x67, 8); // nal_ref_idc 3, type 7
    w.put(s.profile, 8);
    w.put(0, 16); // constraints, level 0: zero bytes that need escaping
    w.ue(0);      // seq_parameter_set_id
    if (s.profile == 100) {
        w.ue(1); // 4:2:0
        w.ue(0);
        w.ue(0);
        w.put(0, 1);
        w.put(s.scaling, 1);
        for (int i = 0; s.scaling && i < 8; i++) {
            w.put(i == 0, 1);
            for (int j = 0; i == 0 && j < 16; j++)
                w.ue(j == 0 ? 2 : 0); // delta +1 first, then the same scale
        }
    }
    w.ue(0); // log2_max_frame_num - 4
    w.ue(s.poc_type);
    if (s.poc_type == 0)
        w.ue(0);
    if (s.poc_type == 1) {
        w.put(0, 1);
        w.ue(0);
        w.ue(0);
        w.ue(2);
        w.ue(1);
        w.ue(1);
    }
    w.ue(1); // max_num_ref_frames
    w.put(0, 1);
    w.ue(s.width_mbs - 1);
    w.ue(s.height_units - 1);
    w.put(s.frame_mbs_only, 1);
    w.put(1, 1); // the rest is not read
    std::vector<uint8_t> out = {0, 0, 1};
    uint32_t zeros = 0;
    for (uint8_t b : w.bytes) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

TEST(PlanCost, SequenceParameterSetSizes) {
    struct Case {
        Sps sps;
        uint32_t width, height;
    } cases[] = {
        {{66, 20, 15, 1, 0, 2}, 320, 240},
        {{77, 120, 68, 1, 0, 0}, 1920, 1088},
        // Field or MBAFF coding: map units are pairs of macroblock rows.
        {{100, 45, 18, 0, 0, 0}, 720, 576},
        // A scaling matrix and the cycle of picture order type 1 read past.
        {{100, 1, 1, 1, 1, 1}, 16, 16},
        {{100, 80, 45, 1, 1, 0}, 1280, 720},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> s = sps_stream(c.sps);
        const CheckCostHead h = check_cost_head(STREAM_KIND_AVC, s.data(), s.size());
        EXPECT_EQ(h.width, c.width) << "profile " << c.sps.profile;
        EXPECT_EQ(h.height, c.height) << "profile " << c.sps.profile;
        EXPECT_EQ(h.pictures, 0u);
    }
}

// The samples read whole: the size from the first header (H.264's in whole
// macroblocks) and every picture counted.
TEST(PlanCost, SamplesSizesAndPictures) {
    struct Case {
        const char *file;
        uint32_t kind, width, height, pictures;
    } cases[] = {
        {"testsrc2-320x180.264", STREAM_KIND_AVC, 320, 192, 40},
        {"testsrc2-176x144.m1v", STREAM_KIND_MPEG1, 176, 144, 30},
        {"testsrc2-320x240.m2v", STREAM_KIND_MPEG2, 320, 240, 30},
        {"testsrc2-352x288-tff.m2v", STREAM_KIND_MPEG2, 352, 288, 25},
    };
    for (const Case &c : cases) {
        const std::string bytes = test_read_file(sample(c.file));
        ASSERT_FALSE(bytes.empty()) << c.file;
        const CheckCostHead h =
            check_cost_head(c.kind, (const uint8_t *)bytes.data(), bytes.size());
        EXPECT_EQ(h.width, c.width) << c.file;
        EXPECT_EQ(h.height, c.height) << c.file;
        EXPECT_EQ(h.pictures, c.pictures) << c.file;
        // Of no kind given, the first start code says which: the same cost.
        EXPECT_EQ(check_cost_of_file(sample(c.file).c_str(), CHECK_KIND_NONE),
                  check_cost_of_file(sample(c.file).c_str(), c.kind))
            << c.file;
    }
    EXPECT_EQ(check_cost_of_file(sample("no-such-file.264").c_str(), STREAM_KIND_AVC), 0u);
}

// Every prefix of a sample and of a hand-made SPS is read without reading
// past its end (the address sanitizer build sees any overrun): a cut
// header gives no size rather than a wrong one.
TEST(PlanCost, CutStreamsAreReadSafely) {
    const std::vector<uint8_t> sps = sps_stream({100, 80, 45, 1, 1, 0});
    for (size_t n = 0; n < sps.size(); n++) {
        std::vector<uint8_t> cut(sps.begin(), sps.begin() + (long)n);
        const CheckCostHead h = check_cost_head(STREAM_KIND_AVC, cut.data(), cut.size());
        EXPECT_TRUE(h.width == 0 || h.width == 1280) << n << " bytes";
    }
    const std::string m2v = test_read_file(sample("testsrc2-320x240.m2v"));
    for (size_t n = 0; n < 64 && n < m2v.size(); n++) {
        std::vector<uint8_t> cut(m2v.begin(), m2v.begin() + (long)n);
        const CheckCostHead h = check_cost_head(STREAM_KIND_MPEG2, cut.data(), cut.size());
        EXPECT_TRUE(h.width == 0 || h.width == 320) << n << " bytes";
    }
    // A run of zeros where an Exp-Golomb code is due is no size.
    const std::vector<uint8_t> zeros = {0, 0, 1, 0x67, 100, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0};
    EXPECT_EQ(check_cost_head(STREAM_KIND_AVC, zeros.data(), zeros.size()).width, 0u);
}

TEST(PlanCost, EstimatesGrowWithPicturesSizeAndBytes) {
    const CheckCostHead small = {320, 240, 10}, large = {1920, 1080, 10}, none = {0, 0, 0};
    // The pictures in the head scaled to the file: 4x the bytes, 4x the pictures.
    EXPECT_GT(check_cost_estimate(STREAM_KIND_AVC, &small, 1000, 4000),
              check_cost_estimate(STREAM_KIND_AVC, &small, 1000, 1000));
    EXPECT_EQ(check_cost_estimate(STREAM_KIND_AVC, &small, 1000, 4000) -
                  check_cost_estimate(STREAM_KIND_AVC, &none, 1000, 4000),
              4 * (check_cost_estimate(STREAM_KIND_AVC, &small, 1000, 1000) -
                   check_cost_estimate(STREAM_KIND_AVC, &none, 1000, 1000)));
    EXPECT_GT(check_cost_estimate(STREAM_KIND_MPEG2, &large, 1000, 1000),
              check_cost_estimate(STREAM_KIND_MPEG2, &small, 1000, 1000));
    // A stream without a header found still costs by its bytes.
    EXPECT_GT(check_cost_estimate(STREAM_KIND_VC1, &none, 0, 5000),
              check_cost_estimate(STREAM_KIND_VC1, &none, 0, 10));
    // Per byte H.264's entropy decoding costs more than MPEG-2's.
    EXPECT_GT(check_cost_estimate(STREAM_KIND_AVC, &none, 0, 5000),
              check_cost_estimate(STREAM_KIND_MPEG2, &none, 0, 5000));
}

TEST(PlanCost, StartOrderIsCostliestFirstTiesInRunOrder) {
    struct Case {
        std::vector<uint64_t> costs;
        std::vector<uint32_t> order;
    } cases[] = {
        {{}, {}},
        {{7}, {0}},
        {{1, 2, 3, 4}, {3, 2, 1, 0}},
        {{4, 3, 2, 1}, {0, 1, 2, 3}},
        // Equal costs keep the run order, wherever they stand.
        {{5, 5, 5}, {0, 1, 2}},
        {{2, 9, 2, 9, 1}, {1, 3, 0, 2, 4}},
        // Items decided before the run cost 0 and come last.
        {{0, 30, 0, 10}, {1, 3, 0, 2}},
        // Costs beyond 32 bits.
        {{1ull << 40, 1ull << 33, (1ull << 40) + 1}, {2, 0, 1}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> order(c.costs.size() + 1, 99);
        ASSERT_EQ(check_cost_order(c.costs.data(), (uint32_t)c.costs.size(), order.data()), 0);
        order.pop_back();
        EXPECT_EQ(order, c.order) << ::testing::PrintToString(c.costs);
    }
}

// Which start positions run lowered: from just after the last stream that
// costs more than the even share per job (sum / jobs) to the end.
TEST(PlanCost, FillerAfterTheStreamsAboveTheShareRunsLowered) {
    struct Case {
        std::vector<uint64_t> costs; // in run order; the start order is costliest first
        uint32_t jobs;
        uint32_t lowered_from; // the count: none
    } cases[] = {
        {{}, 4, 0},
        {{5, 5, 5, 5}, 2, 4},
        // One long stream: it alone keeps its priority.
        {{1, 1, 100, 1, 1}, 3, 1},
        {{50, 1, 1, 50, 1, 1, 1}, 4, 2},
        // One job runs everything one after another: nothing to yield to.
        {{100, 1}, 1, 2},
        {{100, 1}, 0, 2},
        // Exactly the share is not above it; a unit more is (sum 21 over
        // 2 jobs: 10.5, so 11 is above and 10 is not).
        {{10, 5, 5}, 2, 3},
        {{11, 5, 5}, 2, 1},
        {{10, 5, 6}, 2, 3},
        // Items decided before the run cost 0 and come last, lowered too.
        {{0, 90, 0, 10, 10}, 3, 1},
        // Many jobs, a 1080p vector among small ones (about the suite's).
        {{2000, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60}, 15, 1},
        // More streams above the share than one; costs beyond 32 bits.
        {{1ull << 40, 1ull << 39, 1ull << 39, 1, 1}, 8, 3},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> order(c.costs.size() + 1);
        ASSERT_EQ(check_cost_order(c.costs.data(), (uint32_t)c.costs.size(), order.data()), 0);
        EXPECT_EQ(
            check_cost_lowered_from(c.costs.data(), order.data(), (uint32_t)c.costs.size(), c.jobs),
            c.lowered_from)
            << ::testing::PrintToString(c.costs) << " on " << c.jobs << " jobs";
    }
    // In run order (the order when sorting found no memory) the long
    // stream may come late: the cheap ones before it keep their priority.
    const uint64_t costs[] = {1, 1, 100, 1, 1};
    const uint32_t run_order[] = {0, 1, 2, 3, 4};
    EXPECT_EQ(check_cost_lowered_from(costs, run_order, 5, 3), 3u);
}

} // namespace
