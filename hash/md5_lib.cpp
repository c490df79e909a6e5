// md5_* over a library's MD5, where the build found one: nettle's or
// OpenSSL's (both with hand-written x86-64 block functions). Compiled only
// with ZENDRAL_MD5_NETTLE or ZENDRAL_MD5_OPENSSL.
#if defined(ZENDRAL_MD5_OPENSSL)
// MD5_*: no context allocation per picture, which EVP would need.
// Deprecated in OpenSSL 3 but kept there.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/md5.h>
#elif defined(ZENDRAL_MD5_NETTLE)
#include <nettle/md5.h>
// nettle maps md5_init and friends onto its own names with macros; the
// project's functions of those names are defined below.
#undef md5_init
#undef md5_update
#undef md5_digest
#endif

#include "hash/md5.h"

#if defined(ZENDRAL_MD5_NETTLE)
typedef struct md5_ctx Md5LibraryContext;
static_assert(sizeof(Md5LibraryContext) <= MD5_LIBRARY_STATE_SIZE, "nettle's context fits");

static Md5LibraryContext *md5_context(Md5State *state) {
    return (Md5LibraryContext *)(void *)state->u.library;
}

void md5_init(Md5State *state) {
    nettle_md5_init(md5_context(state));
}

void md5_update(Md5State *state, const void *data, size_t length) {
    nettle_md5_update(md5_context(state), length, (const uint8_t *)data);
}

void md5_final(Md5State *state, uint8_t digest[16]) {
    nettle_md5_digest(md5_context(state), MD5_DIGEST_SIZE, digest);
}

const char *md5_form_name(void) {
    return "nettle";
}
#elif defined(ZENDRAL_MD5_OPENSSL)
static_assert(sizeof(MD5_CTX) <= MD5_LIBRARY_STATE_SIZE, "OpenSSL's context fits");

static MD5_CTX *md5_context(Md5State *state) {
    return (MD5_CTX *)(void *)state->u.library;
}

void md5_init(Md5State *state) {
    MD5_Init(md5_context(state));
}

void md5_update(Md5State *state, const void *data, size_t length) {
    MD5_Update(md5_context(state), data, length);
}

void md5_final(Md5State *state, uint8_t digest[16]) {
    MD5_Final(digest, md5_context(state));
}

const char *md5_form_name(void) {
    return "openssl";
}
#endif
