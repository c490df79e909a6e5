// Packing decoded pictures into the shared block's NV12 layout.
#include "server/sources/av_pack.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

// Bytes after the capacity that must stay untouched.
static const size_t kGuard = 64;
// Nonzero, so the zeros the packer writes as row padding would show if they ran on into the guard.
static const uint8_t kGuardByte = 0xA5;
// One packer for the whole program, as the source keeps one.
static AvPacker packer;

// Returns a frame the caller must release with av_frame_free. The alignment of 0 lets FFmpeg
// choose the row spacing, so linesize may exceed the width and fill code has to step by linesize.
// The samples hold nothing defined until a test fills them.
static AVFrame *make_frame(int width, int height, AVPixelFormat format) {
    AVFrame *frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (width > 0 && height > 0) {
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    }
    return frame;
}

// Stays within 16..215, so a real sample is never mistaken for zero padding. A step of 5 per
// column and 3 per row makes a picture shifted by one column or row fail: (15, 8) gives 16 + 99 =
// 115, (14, 8) gives 110.
static uint8_t luma_at(uint32_t x, uint32_t y) {
    return (uint8_t)(16 + (x * 5 + y * 3) % 200);
}
// Its slopes and offset differ from those of cr_at, so swapped chroma planes are noticed: at (2,
// 3) this gives 57, cr_at gives 95.
static uint8_t cb_at(uint32_t x, uint32_t y) {
    return (uint8_t)(40 + (x * 7 + y) % 150);
}
static uint8_t cr_at(uint32_t x, uint32_t y) {
    return (uint8_t)(60 + (x + y * 11) % 150);
}

static void fill_yuv420p(AVFrame *frame) {
    const uint32_t w = frame->width, h = frame->height;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            frame->data[0][y * frame->linesize[0] + x] = luma_at(x, y);
    // Chroma dimensions round up, so a 15x9 picture has 8x5 samples per plane and its last column
    // and row keep their colour.
    for (uint32_t y = 0; y < (h + 1) / 2; y++)
        for (uint32_t x = 0; x < (w + 1) / 2; x++) {
            frame->data[1][y * frame->linesize[1] + x] = cb_at(x, y);
            frame->data[2][y * frame->linesize[2] + x] = cr_at(x, y);
        }
}

struct PackCase {
    int width, height;
    int fits; // 1: packed, 0: refused
    const char *why;
};

TEST(Pack, Yuv420pLayoutSizesAndLimits) {
    const PackCase cases[] = {
        {16, 8, 1, "plain"},
        {320, 180, 1, "height not a multiple of 16"},
        {15, 9, 1, "odd width and height keep the last column's and row's chroma"},
        {1, 1, 1, "smallest picture"},
        {2048, 1088, 1, "the largest picture fits the area exactly"},
        {2047, 1087, 1, "odd sizes just below the limit"},
        {2049, 8, 0, "one column too wide"},
        {16, 1089, 0, "one row too high"},
        {4096, 2176, 0, "4K"},
    };
    const size_t capacity = 2048 * 1088 * 3 / 2; // the shared block's picture area
    std::vector<uint8_t> area(capacity + kGuard);
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.why);
        AVFrame *frame = make_frame(c.width, c.height, AV_PIX_FMT_YUV420P);
        fill_yuv420p(frame);
        // Refilled for each case, so the zeros expected in the padding must come from this call
        // and not from an earlier picture.
        std::fill(area.begin(), area.end(), kGuardByte);
        ServerPictureInfo info = {};
        char why[256];
        int ret = av_pack_nv12(&packer, frame, area.data(), capacity, &info, why, sizeof why);
        // Checked before the branch on fits, so refused pictures are held to the same limit.
        for (size_t i = capacity; i < area.size(); i++)
            ASSERT_EQ(area[i], kGuardByte) << "written past the capacity at " << i;
        // 2049x8 needs far fewer bytes than the capacity, so its refusal has to come from the
        // limit on dimensions, which the message must name.
        if (!c.fits) {
            EXPECT_EQ(ret, -1);
            EXPECT_NE(strstr(why, "larger than 2048x1088"), nullptr) << why;
            av_frame_free(&frame);
            continue;
        }
        ASSERT_EQ(ret, 0) << why;
        const uint32_t w = c.width, h = c.height, p = info.pitch;
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_EQ(info.interlaced, 0u);
        EXPECT_EQ(p % AV_PACK_PITCH_ALIGN, 0u);
        // For odd widths the chroma row is the longer one: width 15 needs 16 bytes for its 8
        // pairs.
        EXPECT_GE(p, 2 * ((w + 1) / 2));
        EXPECT_LE(p, 2048u);
        // At 2048x1088 this leaves no slack: 2048 * (1088 + 544) is the capacity itself.
        EXPECT_LE((size_t)p * (h + (h + 1) / 2), capacity);
        // Shared by the luma and chroma loops. It rises only on a mismatch and ends the scan after
        // five, so a wrong layout doesn't flood the log.
        int bad = 0;
        for (uint32_t y = 0; y < h && bad < 5; y++)
            for (uint32_t x = 0; x < p && bad < 5; x++) {
                // Columns from the width up to the pitch must be zero.
                uint8_t want = x < w ? luma_at(x, y) : 0;
                if (area[(size_t)y * p + x] != want && ++bad)
                    ADD_FAILURE() << "luma " << x << "," << y;
            }
        // Chroma follows directly after h luma rows, with h not rounded up: row 9 for a 15x9
        // picture.
        const uint8_t *chroma = area.data() + (size_t)h * p;
        for (uint32_t y = 0; y < (h + 1) / 2 && bad < 5; y++)
            for (uint32_t x = 0; x < p && bad < 5; x++) {
                uint8_t want = 0;
                // Cb sits in the even bytes and Cr in the odd ones, so byte 5 holds the Cr of pair
                // 2.
                if (x < 2 * ((w + 1) / 2))
                    want = x % 2 == 0 ? cb_at(x / 2, y) : cr_at(x / 2, y);
                if (chroma[(size_t)y * p + x] != want && ++bad)
                    ADD_FAILURE() << "chroma byte " << x << " of row " << y;
            }
        av_frame_free(&frame);
    }
}

// av_pack_bytes has to be the exact minimum: one byte less is refused, the full figure is
// accepted.
TEST(Pack, RefusesWhatTheAreaCannotHold) {
    AVFrame *frame = make_frame(64, 32, AV_PIX_FMT_YUV420P);
    fill_yuv420p(frame);
    const size_t need = av_pack_bytes(64, 32);
    std::vector<uint8_t> area(need + kGuard, kGuardByte);
    ServerPictureInfo info = {};
    char why[256];
    EXPECT_EQ(av_pack_nv12(&packer, frame, area.data(), need - 1, &info, why, sizeof why), -1);
    // Scans the whole area, not just the guard: a refusal must come before the first write.
    for (size_t i = 0; i < area.size(); i++)
        ASSERT_EQ(area[i], kGuardByte) << "refused picture wrote byte " << i;
    EXPECT_EQ(av_pack_nv12(&packer, frame, area.data(), need, &info, why, sizeof why), 0) << why;
    for (size_t i = need; i < area.size(); i++)
        ASSERT_EQ(area[i], kGuardByte);
    av_frame_free(&frame);
}

TEST(Pack, InterlacedFlagFollowsTheFrame) {
    AVFrame *frame = make_frame(32, 16, AV_PIX_FMT_YUV420P);
    fill_yuv420p(frame);
    std::vector<uint8_t> area(av_pack_bytes(32, 16));
    ServerPictureInfo info = {};
    char why[256];
    // Set first, then cleared with the same info, so a flag left over from the previous picture
    // would fail the second pass.
    for (int interlaced : {1, 0}) {
#ifdef AV_FRAME_FLAG_INTERLACED
        // FFmpeg headers that define this flag carry interlacing in flags; older ones have a
        // separate field.
        frame->flags = interlaced ? AV_FRAME_FLAG_INTERLACED : 0;
#else
        frame->interlaced_frame = interlaced;
#endif
        ASSERT_EQ(av_pack_nv12(&packer, frame, area.data(), area.size(), &info, why, sizeof why),
                  0);
        EXPECT_EQ(info.interlaced, (uint32_t)interlaced);
    }
    av_frame_free(&frame);
}

// Formats other than 8-bit 4:2:0 go through the converter: luma keeps its
// values (8-bit ones exactly), flat chroma stays flat.
TEST(Pack, OtherPixelFormatsAreConverted) {
    // These cover chroma halved in width only, chroma at full size, and 4:2:0 with 10-bit samples.
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
                                     AV_PIX_FMT_YUV420P10LE};
    for (AVPixelFormat format : formats) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        const int w = 48, h = 20;
        AVFrame *frame = make_frame(w, h, format);
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
        const int deep = desc->comp[0].depth > 8;
        for (int plane = 0; plane < 3 && frame->data[plane]; plane++) {
            // Rounds up as the planes do. For 48x20, chroma is 24x20 in 4:2:2, 48x20 in 4:4:4 and
            // 24x10 in 4:2:0.
            int pw = plane ? AV_CEIL_RSHIFT(w, desc->log2_chroma_w) : w;
            int ph = plane ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
            for (int y = 0; y < ph; y++)
                for (int x = 0; x < pw; x++) {
                    // Chroma is flat because resampling mixes neighbouring samples; equal
                    // neighbours keep their value whatever the filter.
                    int v = plane == 0 ? luma_at(x, y) : plane == 1 ? 90 : 200;
                    // Ten-bit samples take two bytes, while linesize counts bytes, so the row
                    // offset is added before the cast. A luma of 115 is stored as 460 and should
                    // return as 115, give or take 1 for rounding.
                    if (deep)
                        ((uint16_t *)(frame->data[plane] + y * frame->linesize[plane]))[x] =
                            (uint16_t)(v << 2);
                    else
                        frame->data[plane][y * frame->linesize[plane] + x] = (uint8_t)v;
                }
        }
        std::vector<uint8_t> area(av_pack_bytes(w, h) + kGuard, kGuardByte);
        ServerPictureInfo info = {};
        char why[256];
        ASSERT_EQ(
            av_pack_nv12(&packer, frame, area.data(), area.size() - kGuard, &info, why, sizeof why),
            0)
            << why;
        for (size_t i = area.size() - kGuard; i < area.size(); i++)
            ASSERT_EQ(area[i], kGuardByte);
        const uint32_t p = info.pitch;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ASSERT_NEAR(area[(size_t)y * p + x], luma_at(x, y), deep ? 1 : 0) << x << "," << y;
        const int want_cb = 90, want_cr = 200;
        // Plain halving is enough here because 48 and 20 are both even.
        for (int y = 0; y < h / 2; y++)
            for (int x = 0; x < w / 2; x++) {
                ASSERT_NEAR(area[(size_t)(h + y) * p + 2 * x], want_cb, 1) << x << "," << y;
                ASSERT_NEAR(area[(size_t)(h + y) * p + 2 * x + 1], want_cr, 1) << x << "," << y;
            }
        av_frame_free(&frame);
    }
    // Comes after the loop because the formats share one packer, which each pass uses again.
    av_pack_release(&packer);
}
