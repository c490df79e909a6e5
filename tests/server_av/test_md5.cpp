// The MD5 of the hash log and the framemd5 layout of an NV12 picture.
#include "hash/framemd5.h"
#include "hash/md5.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

static std::string md5_of(const std::string &text, size_t piece) {
    Md5State state;
    md5_init(&state);
    // Fed in pieces so the partial-block path is exercised as well.
    for (size_t at = 0; at < text.size(); at += piece)
        md5_update(&state, text.data() + at, std::min(piece, text.size() - at));
    uint8_t digest[16];
    md5_final(&state, digest);
    char hex[33];
    md5_hex(digest, hex);
    return hex;
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        std::string text;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {[] {
             std::string eighty;
             for (int i = 0; i < 8; i++)
                 eighty += "1234567890";
             return eighty;
         }(),
         "57edf4a22be3c955ac49da2e2107b67a"},
        // 55, 56 and 64 bytes: the padding either fits the last block or
        // needs one more.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
    };
    for (const Case &c : cases) {
        for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1000)})
            EXPECT_EQ(md5_of(c.text, piece), c.digest)
                << "length " << c.text.size() << " piece " << piece;
    }
}

// The hash covers exactly the visible bytes, so padding between width and
// pitch never changes it, and odd sizes take their rounded-up chroma.
TEST(FrameMd5, HashesVisibleBytesOnly) {
    struct Case {
        uint32_t width, height, pitch;
        uint32_t size; // hashed bytes as ffmpeg counts them for nv12
    } cases[] = {
        {16, 8, 16, 16 * 8 * 3 / 2},
        {16, 8, 32, 16 * 8 * 3 / 2},
        {15, 9, 32, 15 * 9 + 16 * 5}, // odd: 8 pairs per chroma row, 5 rows
        {2, 1, 2, 2 + 2},
    };
    for (const Case &c : cases) {
        const uint32_t chroma_rows = (c.height + 1) / 2;
        const uint32_t chroma_width = 2 * ((c.width + 1) / 2);
        // Reference: the visible bytes packed tight, filled with a pattern.
        std::vector<uint8_t> tight;
        std::vector<uint8_t> area((size_t)c.pitch * (c.height + chroma_rows), 0xEE);
        for (uint32_t y = 0; y < c.height; y++)
            for (uint32_t x = 0; x < c.width; x++) {
                uint8_t v = (uint8_t)(x * 7 + y * 13);
                area[(size_t)y * c.pitch + x] = v;
                tight.push_back(v);
            }
        for (uint32_t y = 0; y < chroma_rows; y++)
            for (uint32_t x = 0; x < chroma_width; x++) {
                uint8_t v = (uint8_t)(x * 3 + y * 29 + 1);
                area[(size_t)(c.height + y) * c.pitch + x] = v;
                tight.push_back(v);
            }
        ASSERT_EQ(tight.size(), c.size);
        char hex[33];
        uint32_t size = 0;
        ASSERT_EQ(
            framemd5_hash_nv12(area.data(), area.size(), c.width, c.height, c.pitch, hex, &size),
            0);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(std::string(hex), md5_of(std::string(tight.begin(), tight.end()), 1000))
            << c.width << "x" << c.height << " pitch " << c.pitch;
    }
}

TEST(FrameMd5, RefusesPictureBeyondCapacity) {
    std::vector<uint8_t> area(16 * 12);
    char hex[33];
    uint32_t size = 0;
    // Exactly fits.
    EXPECT_EQ(framemd5_hash_nv12(area.data(), area.size(), 16, 8, 16, hex, &size), 0);
    EXPECT_EQ(framemd5_hash_nv12(area.data(), area.size() - 1, 16, 8, 16, hex, &size), -1);
    // A pitch narrower than the row would read rows into each other.
    EXPECT_EQ(framemd5_hash_nv12(area.data(), area.size(), 16, 8, 8, hex, &size), -1);
    // Huge header values must not overflow into a small "needed" size.
    EXPECT_EQ(framemd5_hash_nv12(area.data(), area.size(), 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                 hex, &size),
              -1);
}

// The form in use (a library's on Linux where the build found one) and the
// portable form, which Windows builds use, give the same digests: every
// length around the 64-byte block and the 56-byte padding limit, fed whole
// and in pieces that straddle block borders.
TEST(Md5, FormInUseMatchesPortable) {
    std::vector<uint8_t> bytes(3 * 64 + 1);
    uint32_t seed = 0x9E3779B9u; // fixed pattern
    for (uint8_t &b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = (uint8_t)(seed >> 24);
    }
    for (size_t length = 0; length <= bytes.size(); length++) {
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), bytes.size()}) {
            Md5State lib, portable;
            md5_init(&lib);
            md5_portable_init(&portable);
            for (size_t at = 0; at < length; at += piece) {
                size_t n = std::min(piece, length - at);
                md5_update(&lib, bytes.data() + at, n);
                md5_portable_update(&portable, bytes.data() + at, n);
            }
            uint8_t a[16], b[16];
            md5_final(&lib, a);
            md5_portable_final(&portable, b);
            ASSERT_EQ(0, memcmp(a, b, 16))
                << md5_form_name() << ": length " << length << " piece " << piece;
        }
    }
    // One large input, as a picture is hashed: rows of 1920 bytes.
    std::vector<uint8_t> picture(1920 * 1620);
    for (size_t i = 0; i < picture.size(); i++)
        picture[i] = (uint8_t)(i * 131 + (i >> 11));
    Md5State lib, portable;
    md5_init(&lib);
    md5_portable_init(&portable);
    for (size_t at = 0; at < picture.size(); at += 1920) {
        md5_update(&lib, picture.data() + at, 1920);
        md5_portable_update(&portable, picture.data() + at, 1920);
    }
    uint8_t a[16], b[16];
    md5_final(&lib, a);
    md5_portable_final(&portable, b);
    EXPECT_EQ(0, memcmp(a, b, 16)) << md5_form_name() << ": one 1080p picture";
}
