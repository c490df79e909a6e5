// MD5 message digest (RFC 1321), for the per-picture hash log. Small and
// self-contained so the log works whichever picture source the server uses.
#ifndef ZENDRAL_SERVER_FRAMEMD5_MD5_H
#define ZENDRAL_SERVER_FRAMEMD5_MD5_H

#include <stddef.h>
#include <stdint.h>

typedef struct Md5State {
    uint32_t a, b, c, d; // running digest words
    uint64_t length;     // bytes hashed so far
    uint8_t block[64];   // partial block not yet compressed
    uint32_t block_used; // bytes in `block`, 0..63
} Md5State;

void md5_init(Md5State *state);
void md5_update(Md5State *state, const void *data, size_t length);
// Writes the 16-byte digest; the state must be initialised again before reuse.
void md5_final(Md5State *state, uint8_t digest[16]);
// Lower-case hex of a digest, NUL-terminated (33 bytes).
void md5_hex(const uint8_t digest[16], char hex[33]);

#endif
