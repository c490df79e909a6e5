// The synthetic pictures: the index is readable, and drawing stays inside
// the picture.
#include "wire/shared_block.h"
#include "server/sources/backend_synth.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Which of the seven segments a..g are lit for each digit.
const char *const kSegments[10] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                   "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};

TEST(Synth, IndexIsDrawnInSevenSegmentDigits) {
    const uint32_t w = 640, h = 480, pitch = 640;
    std::vector<uint8_t> pic(pitch * h * 3 / 2);
    // Digit cell as drawn for a 480-row picture: a quarter of the height.
    const uint32_t dh = h / 4, dw = dh / 2, t = dh / 8, x0 = 2 * t, y0 = 2 * t;
    // With h = 480 the cell is dh = 120 by dw = 60, with strokes of t = 15 and its corner at (30,
    // 30). The middle of segment a is then (60, 37) and that of g is (60, 90).
    struct Point {
        char seg;
        uint32_t x, y;
    } centres[] = {
        {'a', x0 + dw / 2, y0 + t / 2},          {'b', x0 + dw - t / 2, y0 + dh / 4},
        {'c', x0 + dw - t / 2, y0 + dh * 3 / 4}, {'d', x0 + dw / 2, y0 + dh - t / 2},
        {'e', x0 + t / 2, y0 + dh * 3 / 4},      {'f', x0 + t / 2, y0 + dh / 4},
        {'g', x0 + dw / 2, y0 + dh / 2},
    };
    for (uint32_t digit = 0; digit < 10; digit++) {
        SCOPED_TRACE(digit);
        // The buffer is not cleared between digits, so synth_draw must also darken what the
        // previous digit lit: going from 8 to 9 turns off e.
        synth_draw(pic.data(), w, h, pitch, digit);
        for (const Point &p : centres) {
            bool lit = strchr(kSegments[digit], p.seg) != NULL;
            // 235 and 16 are white and black luma in video range. The offset stays within the luma
            // plane, so chroma is not checked.
            EXPECT_EQ(pic[p.y * pitch + p.x], lit ? 235 : 16) << "segment " << p.seg;
        }
    }
}

TEST(Synth, DrawingStaysInsideThePicture) {
    // From a 2 x 2 picture of 6 bytes, far too small for a digit, to the full 2048 x 1088. The
    // second case puts six digits in a picture 16 pixels wide, and two cases have a pitch above
    // the width.
    struct Case {
        uint32_t w, h, pitch, index;
    } cases[] = {{2, 2, 2, 0}, {16, 8, 64, 123456}, {2048, 1088, 2048, 99}, {1920, 1080, 1984, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " pitch " << c.pitch);
        size_t size = (size_t)c.pitch * c.h * 3 / 2;
        // The 64 extra bytes are a guard: any of them that no longer holds 0xA5 was overwritten.
        std::vector<uint8_t> buf(size + 64, 0xA5);
        synth_draw(buf.data(), c.w, c.h, c.pitch, c.index);
        for (size_t i = size; i < buf.size(); i++) {
            ASSERT_EQ(buf[i], 0xA5) << "write past the picture at " << i;
        }
    }
}

TEST(Synth, ConfigurationIsChecked) {
    // Each refused case breaks one rule: pitch below width, zero width, odd width (though pitch
    // 642 would hold it), odd height, too many rows.
    struct Case {
        uint32_t w, h, pitch;
        int result;
    } cases[] = {
        {640, 480, 640, 0},  {2048, 1088, 2048, 0}, {640, 480, 639, -1},    {0, 480, 640, -1},
        {641, 480, 642, -1}, {640, 481, 640, -1},   {2048, 1090, 2048, -1}, // one row pair more
                                                                            // than the area holds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " pitch " << c.pitch);
        EXPECT_EQ(synth_check_geometry(c.w, c.h, c.pitch), c.result);
    }
    // Asked again after the refusals, which must not influence a later answer.
    EXPECT_EQ(synth_check_geometry(640, 480, 640), 0);
}

// --still: picture 0 for every request, into whichever area; after a drop
// (a new session) it is written again, whatever the area held meanwhile.
TEST(Synth, StillHandsOutOnePreparedPicture) {
    const uint32_t w = 64, h = 48;
    ServerSourceSetup setup = {};
    setup.width = w;
    setup.height = h;
    setup.pitch = w;
    setup.still = 1;
    ServerSource src = {};
    ASSERT_EQ(server_source_create(&server_backend_synth, &setup, &src), 0);
    std::vector<uint8_t> want(w * h * 3 / 2);
    synth_draw(want.data(), w, h, w, 0);
    std::vector<uint8_t> a(want.size()), b(want.size());
    ServerPictureInfo info;
    // The areas go a, b, a: the second request needs the picture in an area that has not held it,
    // the third in one that already does.
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> &area = i % 2 ? b : a;
        ASSERT_EQ(src.driver->take_picture(src.priv, area.data(), area.size(), &info), 0);
        EXPECT_EQ(area, want) << "request " << i;
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
    }
    // Wiped so that the copy left by the earlier requests cannot satisfy the comparison after the
    // drop.
    std::fill(a.begin(), a.end(), 0);
    src.driver->drop(src.priv);
    ASSERT_EQ(src.driver->take_picture(src.priv, a.data(), a.size(), &info), 0);
    EXPECT_EQ(a, want) << "not written again after a drop";
    server_source_destroy(&src);
}

} // namespace
