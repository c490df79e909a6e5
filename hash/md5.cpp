// The portable MD5, and md5_* over it where the build chose no library.
#include "hash/md5.h"

#include <string.h>

// Per-round shift amounts and the sine-derived constants of RFC 1321.
static const uint8_t md5_shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

static const uint32_t md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, as a shift by 32 is undefined; md5_shift holds 4 to 23.
static uint32_t md5_rotl(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

// Folds one 64-byte block into the running words. It leaves length and block_used alone; the
// caller keeps those.
static void md5_compress(Md5PortableState *s, const uint8_t *p) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++) {
        // Building the words from single bytes makes the result independent of host byte order and
        // of p's alignment: bytes 01 02 03 04 give 0x04030201.
        m[i] = (uint32_t)p[4 * i] | ((uint32_t)p[4 * i + 1] << 8) | ((uint32_t)p[4 * i + 2] << 16) |
               ((uint32_t)p[4 * i + 3] << 24);
    }
    uint32_t a = s->a, b = s->b, c = s->c, d = s->d;
    for (uint32_t i = 0; i < 64; i++) {
        uint32_t f, g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The mask is modulo 16: i = 16 gives word 1, i = 17 word 6. The odd factor makes the
            // 16 steps visit every word once.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The order matters: d is saved before it is overwritten, c takes the old b, and the new b
        // still uses the old a, which is replaced last.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + md5_rotl(a + f + md5_k[i] + m[g], md5_shift[i]);
        a = t;
    }
    // Adding to the earlier words, not replacing them, chains each block to those before it.
    s->a += a;
    s->b += b;
    s->c += c;
    s->d += d;
}

void md5_portable_init(Md5State *md5) {
    Md5PortableState *state = &md5->u.portable;
    state->a = 0x67452301;
    state->b = 0xefcdab89;
    state->c = 0x98badcfe;
    state->d = 0x10325476;
    state->length = 0;
    // A zero count marks the block's contents as unused, so the block itself need not be cleared.
    state->block_used = 0;
}

void md5_portable_update(Md5State *md5, const void *data, size_t length) {
    Md5PortableState *state = &md5->u.portable;
    const uint8_t *p = (const uint8_t *)data;
    state->length += length;
    // Buffered bytes go first to keep the input in order. With 60 buffered and 100 new bytes, 4
    // complete the block, 64 are compressed straight from the input and 32 are kept.
    if (state->block_used > 0) {
        size_t take = 64 - state->block_used;
        if (take > length)
            take = length;
        memcpy(state->block + state->block_used, p, take);
        state->block_used += (uint32_t)take;
        p += take;
        length -= take;
        // Still short of a block: going on would reset block_used to the 0 bytes left and lose
        // what is buffered.
        if (state->block_used < 64)
            return;
        md5_compress(state, state->block);
        state->block_used = 0;
    }
    while (length >= 64) {
        md5_compress(state, p);
        p += 64;
        length -= 64;
    }
    // Fewer than 64 bytes remain and the buffer is empty here, so block_used stays within 0 to 63.
    memcpy(state->block, p, length);
    state->block_used = (uint32_t)length;
}

void md5_portable_final(Md5State *md5, uint8_t digest[16]) {
    Md5PortableState *state = &md5->u.portable;
    // Taken before padding, because the updates below add the pad bytes to length as well.
    uint64_t bits = state->length * 8;
    static const uint8_t pad[64] = {0x80};
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. 55 buffered bytes need 1
    // pad byte; 56 need 64, the largest case and the whole pad array.
    size_t pad_len = state->block_used < 56 ? 56 - state->block_used : 120 - state->block_used;
    md5_portable_update(md5, pad, pad_len);
    uint8_t len_le[8];
    for (int i = 0; i < 8; i++)
        len_le[i] = (uint8_t)(bits >> (8 * i));
    // These 8 bytes complete the block, so the last compression has run before the words are read.
    md5_portable_update(md5, len_le, 8);
    const uint32_t words[4] = {state->a, state->b, state->c, state->d};
    for (int i = 0; i < 4; i++) {
        // Each word goes out lowest byte first, the same order in which the message words are
        // read.
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = (uint8_t)(words[i] >> (8 * j));
    }
}

void md5_hex(const uint8_t digest[16], char hex[33]) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        // High four bits first, so byte 0x0a becomes "0a".
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[32] = '\0';
}

#if !defined(ZENDRAL_MD5_NETTLE) && !defined(ZENDRAL_MD5_OPENSSL)
// These forwarders exist only without a library choice; otherwise the library form defines the
// same names.
void md5_init(Md5State *state) {
    md5_portable_init(state);
}

void md5_update(Md5State *state, const void *data, size_t length) {
    md5_portable_update(state, data, length);
}

void md5_final(Md5State *state, uint8_t digest[16]) {
    md5_portable_final(state, digest);
}

const char *md5_form_name(void) {
    return "portable";
}
#endif
