// MD5 throughput: the project's own portable MD5 against the libraries that
// could stand in for it on Linux (libavutil's av_md5, nettle, OpenSSL's
// EVP), on what zendral-check hashes per 1080p picture: the packed NV12
// picture in 1920-byte rows and the bitmap in 5760-byte rows.
//
// Every figure is the fastest of --runs runs (the machine is shared; the
// fastest run is the least disturbed) and is printed with its ratio to the
// portable MD5 measured in the same run. The digests of all forms are
// compared first; a difference ends the benchmark with exit code 1.
#include <nettle/md5.h>
// nettle names its functions md5_init and so on through macros; the
// project's own MD5 uses those names.
#undef md5_init
#undef md5_update
#undef md5_digest

#include "hash/md5.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}
// MD5_* are deprecated in OpenSSL 3 (but kept); defined before any of its
// headers.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

// One 1080p picture: NV12 (1920 x 1620 bytes) and the bitmap (5760 x 1080).
const size_t kNv12Row = 1920, kNv12Rows = 1620;
const size_t kBgrRow = 5760, kBgrRows = 1080;

typedef void (*HashFn)(const uint8_t *data, size_t row, size_t rows, uint8_t digest[16]);

void hash_own(const uint8_t *data, size_t row, size_t rows, uint8_t digest[16]) {
    Md5State s;
    md5_init(&s);
    for (size_t r = 0; r < rows; r++)
        md5_update(&s, data + r * row, row);
    md5_final(&s, digest);
}

void hash_portable(const uint8_t *data, size_t row, size_t rows, uint8_t digest[16]) {
    Md5State s;
    md5_portable_init(&s);
    for (size_t r = 0; r < rows; r++)
        md5_portable_update(&s, data + r * row, row);
    md5_portable_final(&s, digest);
}

void hash_av(const uint8_t *data, size_t row, size_t rows, uint8_t digest[16]) {
    struct AVMD5 *m = av_md5_alloc();
    av_md5_init(m);
    for (size_t r = 0; r < rows; r++)
        av_md5_update(m, data + r * row, row);
    av_md5_final(m, digest);
    av_free(m);
}

void hash_nettle(const uint8_t *data, size_t row, size_t rows, uint8_t digest[16]) {
    struct md5_ctx c;
    nettle_md5_init(&c);
    for (size_t r = 0; r < rows; r++)
        nettle_md5_update(&c, row, data + r * row);
    nettle_md5_digest(&c, 16, digest);
}

void hash_openssl(const uint8_t *data, size_t row, size_t rows, uint8_t digest[16]) {
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_md5(), NULL);
    for (size_t r = 0; r < rows; r++)
        EVP_DigestUpdate(c, data + r * row, row);
    unsigned int n = 16;
    EVP_DigestFinal_ex(c, digest, &n);
    EVP_MD_CTX_free(c);
}

void hash_openssl_md5(const uint8_t *data, size_t row, size_t rows, uint8_t digest[16]) {
    MD5_CTX c;
    MD5_Init(&c);
    for (size_t r = 0; r < rows; r++)
        MD5_Update(&c, data + r * row, row);
    MD5_Final(digest, &c);
}

struct Form {
    const char *name;
    HashFn fn;
};

const Form kForms[] = {
    {"portable (framemd5_md5)", hash_portable},
    {"in use (md5_*)", hash_own},
    {"libavutil av_md5", hash_av},
    {"nettle md5", hash_nettle},
    {"OpenSSL EVP md5", hash_openssl},
    {"OpenSSL MD5_*", hash_openssl_md5},
};
const size_t kFormCount = sizeof kForms / sizeof kForms[0];

double seconds_of(HashFn fn, const uint8_t *nv12, const uint8_t *bgr) {
    uint8_t d[16];
    auto t0 = std::chrono::steady_clock::now();
    fn(nv12, kNv12Row, kNv12Rows, d);
    fn(bgr, kBgrRow, kBgrRows, d);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

} // namespace

int main(int argc, char **argv) {
    int runs = 7;
    for (int i = 1; i + 1 < argc; i += 2)
        if (strcmp(argv[i], "--runs") == 0)
            runs = atoi(argv[i + 1]) > 0 ? atoi(argv[i + 1]) : 1;
    std::vector<uint8_t> nv12(kNv12Row * kNv12Rows), bgr(kBgrRow * kBgrRows);
    uint32_t seed = 0x2545F491u; // fixed: the same bytes every run
    for (auto *v : {&nv12, &bgr})
        for (auto &b : *v) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            b = (uint8_t)seed;
        }
    uint8_t want[16], got[16];
    hash_portable(nv12.data(), kNv12Row, kNv12Rows, want);
    for (size_t f = 1; f < kFormCount; f++) {
        kForms[f].fn(nv12.data(), kNv12Row, kNv12Rows, got);
        if (memcmp(want, got, 16) != 0) {
            fprintf(stderr, "md5_bench: %s gives another digest than the portable form\n",
                    kForms[f].name);
            return 1;
        }
    }
    // Interleaved runs, so that a disturbance hits every form alike.
    double best[kFormCount];
    for (size_t f = 0; f < kFormCount; f++)
        best[f] = 1e30;
    for (int r = 0; r < runs; r++)
        for (size_t f = 0; f < kFormCount; f++) {
            double t = seconds_of(kForms[f].fn, nv12.data(), bgr.data());
            if (t < best[f])
                best[f] = t;
        }
    const double mib = (double)(nv12.size() + bgr.size()) / (1024.0 * 1024.0);
    printf("MD5 of one 1080p picture's NV12 and bitmap (%.1f MiB), fastest of %d runs:\n", mib,
           runs);
    for (size_t f = 0; f < kFormCount; f++)
        printf("  %-26s %8.3f ms %8.0f MiB/s  ratio %.2fx the portable form's speed\n",
               kForms[f].name, best[f] * 1e3, mib / best[f], best[0] / best[f]);
    return 0;
}
