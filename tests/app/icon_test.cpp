// The icon resource as committed: the ten images of res/zendral.ico and
// the PNG set the GTK window loads.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, which the callers' size assertions then
// report.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    // An int keeps EOF apart from the data byte 0xFF.
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back((uint8_t)c);
    fclose(f);
    return bytes;
}

uint32_t Le16(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

// Low half first: the bytes 28 00 00 00 give 40, the DIB header size expected below.
uint32_t Le32(const uint8_t *p) {
    return Le16(p) | (Le16(p + 2) << 16);
}

TEST(Icon, HoldsTheTenImagesInTheirSizesAndDepths) {
    std::vector<uint8_t> ico = ReadFile(std::string(ZENDRAL_RES_DIR) + "/zendral.ico");
    ASSERT_GE(ico.size(), 6u);
    ASSERT_EQ(Le16(&ico[0]), 0u);
    ASSERT_EQ(Le16(&ico[2]), 1u) << "an icon, not a cursor";
    ASSERT_EQ(Le16(&ico[4]), 10u);
    const struct {
        uint32_t size, bpp;
    } expected[10] = {{48, 4}, {32, 4},   {16, 4},  {48, 8},  {32, 8},
                      {16, 8}, {128, 32}, {48, 32}, {32, 32}, {16, 32}};
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        // The directory follows the 6-byte header in 16-byte entries, so entry 2 starts at byte
        // 38.
        const uint8_t *e = &ico[6 + 16 * i];
        EXPECT_EQ(e[0], expected[i].size);
        EXPECT_EQ(e[1], expected[i].size);
        EXPECT_EQ(Le16(e + 6), expected[i].bpp);
        uint32_t bytes = Le32(e + 8), offset = Le32(e + 12);
        // The sum is taken in 64 bits, as a large offset plus length could wrap in 32 and pass.
        ASSERT_LE((uint64_t)offset + bytes, ico.size());
        // Each image is a DIB whose header agrees with its entry (height
        // doubled for the transparency mask).
        const uint8_t *dib = &ico[offset];
        EXPECT_EQ(Le32(dib), 40u);
        EXPECT_EQ(Le32(dib + 4), expected[i].size);
        EXPECT_EQ(Le32(dib + 8), 2 * expected[i].size);
        EXPECT_EQ(Le16(dib + 14), expected[i].bpp);
    }
}

TEST(Icon, HasThePngSetOfResource101) {
    for (int size : {16, 32, 48, 128}) {
        std::vector<uint8_t> png =
            ReadFile(std::string(ZENDRAL_RES_DIR) + "/icon-101-" + std::to_string(size) + ".png");
        // Eight signature bytes, then the chunk's length and type at four each, put the width at
        // byte 16 and the height at 20, ending at 24. Every size here is below 256, so only the
        // last byte of each is nonzero.
        ASSERT_GE(png.size(), 24u) << size;
        EXPECT_EQ(png[1], 'P');
        // IHDR: big-endian width and height.
        EXPECT_EQ(std::vector<uint8_t>(png.begin() + 16, png.begin() + 24),
                  (std::vector<uint8_t>{0, 0, 0, (uint8_t)size, 0, 0, 0, (uint8_t)size}));
    }
}

} // namespace
