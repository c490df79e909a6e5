// MD5 message digest (RFC 1321), for the per-picture hashes of the server's
// log and of zendral-check.
//
// md5_init / md5_update / md5_final are the form chosen at build time: a
// well-kept library's where the build found one (ZENDRAL_MD5_NETTLE or
// ZENDRAL_MD5_OPENSSL, set on the zmd5 library), else the portable form
// below, which every build keeps (the Windows build uses it). All forms give
// the same digests.
#ifndef ZENDRAL_HASH_MD5_H
#define ZENDRAL_HASH_MD5_H

#include <stddef.h>
#include <stdint.h>

// Room for a library's MD5 context inside Md5State, in bytes (nettle's
// md5_ctx takes 92, OpenSSL's MD5_CTX 92); checked where a library is used.
#define MD5_LIBRARY_STATE_SIZE 128u

// The portable form's state.
typedef struct Md5PortableState {
    uint32_t a, b, c, d; // running digest words
    uint64_t length;     // bytes hashed so far
    uint8_t block[64];   // partial block not yet compressed
    uint32_t block_used; // bytes in `block`, 0..63
} Md5PortableState;

// One digest in progress; plain data, no resources held (it may be copied
// or dropped at any point).
typedef struct Md5State {
    union {
        Md5PortableState portable;
        alignas(16) uint8_t library[MD5_LIBRARY_STATE_SIZE];
    } u;
} Md5State;

void md5_init(Md5State *state);
void md5_update(Md5State *state, const void *data, size_t length);
// Writes the 16-byte digest; the state must be initialised again before reuse.
void md5_final(Md5State *state, uint8_t digest[16]);
// Name of the form md5_* use: "portable", "nettle" or "openssl".
const char *md5_form_name(void);

// The portable form, in every build.
void md5_portable_init(Md5State *state);
void md5_portable_update(Md5State *state, const void *data, size_t length);
void md5_portable_final(Md5State *state, uint8_t digest[16]);

// Lower-case hex of a digest, NUL-terminated (33 bytes).
void md5_hex(const uint8_t digest[16], char hex[33]);

#endif
