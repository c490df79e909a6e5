// Unit reader throughput over a page-cached file: ReadNextUnit against a
// plain fread of the same file with the same 8,000,000-byte buffer (the I/O
// floor) and against the byte-at-a-time form. The outputs are compared unit
// by unit in a separate, untimed pass.
//
//   bench_link_reader [--mib N] [--runs R] [--seed S]
#include "wire/shared_block.h"
#include "link/unit_reader.h"
#include "platform/kernel.h"
#include "tests/link/unit_oracle.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Writes a pseudo-random stream file to /tmp, times three ways of reading it, then checks the two
// unit readers against each other and prints best-of-runs rates. ReadNextUnit takes its input from
// the global StreamFile, so the functions that use it open the file into that global, call
// RewindUnitReader before the first read and set it back to NULL afterwards. The oracle reader
// keeps its state in a local OracleReader instead, which lets both walk the same file side by
// side. The exit code reflects only whether the outputs agree, not whether the speed targets are
// met.
static uint64_t bench_rng = 88172645463325252ull;
// A xorshift step on the 64-bit state: the same seed gives the same stream, so runs can be
// repeated. The state must not be zero, because zero shifts and xors to zero for good.
static uint64_t next_random(void) {
    bench_rng ^= bench_rng << 13;
    bench_rng ^= bench_rng >> 7;
    bench_rng ^= bench_rng << 17;
    return bench_rng;
}

// A stream of realistic unit sizes: many small parameter-set-like units,
// most of a few to tens of KiB, some of hundreds of KiB.
static int make_stream(const char *path, uint64_t bytes) {
    FILE *f = fopen(path, "wb");
    if (f == NULL) {
        perror(path);
        return -1;
    }
    static uint8_t chunk[1 << 20];
    uint64_t written = 0;
    // The target is checked only between units, so the file may end up longer than asked by up to
    // one unit and its start code.
    while (written < bytes) {
        uint64_t pick = next_random() % 100;
        // Picks 0 to 19 give 4 to 63 bytes, 20 to 89 give 1000 to 40999, and 90 to 99 give 100000
        // to 499999.
        size_t len = pick < 20   ? 4 + next_random() % 60
                     : pick < 90 ? 1000 + next_random() % 40000
                                 : 100000 + next_random() % 400000;
        if (next_random() % 4 == 0) {
            fputc(0, f); // a four-byte start code
            written++;
        }
        fwrite("\0\0\1", 1, 3, f);
        written += 3;
        // Fills eight bytes at a time and may run up to 7 bytes past len; the largest unit, 499999
        // bytes, still fits easily in the 1 MiB chunk.
        for (size_t i = 0; i < len; i += 8) {
            uint64_t r = next_random();
            memcpy(chunk + i, &r, 8);
        }
        // Escape accidental codes, as an encoder's emulation prevention would.
        for (size_t i = 2; i < len; i++) {
            // Earlier replacements are seen by later checks, so 00 00 00 01 becomes 00 00 80 01
            // and needs no second change.
            if (chunk[i - 2] == 0 && chunk[i - 1] == 0 && chunk[i] <= 3) {
                chunk[i] = 0x80;
            }
        }
        fwrite(chunk, 1, len, f);
        written += len;
    }
    fclose(f);
    return 0;
}

static double seconds(uint64_t ns) {
    return (double)ns / 1e9;
}

static uint8_t fread_buffer[UNIT_READ_BLOCK];

static double time_fread(const char *path, uint64_t *total) {
    FILE *f = fopen(path, "rb");
    uint64_t t0 = plat_monotonic_ns();
    uint64_t sum = 0;
    size_t n;
    while ((n = fread(fread_buffer, 1, UNIT_READ_BLOCK, f)) > 0) {
        sum += n;
    }
    uint64_t t1 = plat_monotonic_ns();
    fclose(f);
    *total = sum;
    return seconds(t1 - t0);
}

static double time_fast(const char *path, uint8_t *area, uint64_t *units, uint64_t *bytes) {
    StreamFile = fopen(path, "rb");
    uint64_t t0 = plat_monotonic_ns();
    // Rewinding is inside the timed span here and in time_plain, while opening and closing the
    // file are outside it in both.
    RewindUnitReader();
    uint32_t length = 0;
    uint64_t u = 0, b = 0;
    while (ReadNextUnit(area, UNIT_AREA_SIZE, &length) == 0) {
        u++;
        b += length;
    }
    uint64_t t1 = plat_monotonic_ns();
    fclose(StreamFile);
    StreamFile = NULL;
    *units = u;
    *bytes = b;
    return seconds(t1 - t0);
}

static double time_plain(const char *path, uint8_t *area, uint64_t *units, uint64_t *bytes) {
    FILE *f = fopen(path, "rb");
    OracleReader r;
    oracle_init(&r, f);
    uint64_t t0 = plat_monotonic_ns();
    oracle_rewind(&r);
    uint32_t length = 0;
    uint64_t u = 0, b = 0;
    while (oracle_next(&r, area, UNIT_AREA_SIZE, &length) == 0) {
        u++;
        b += length;
    }
    uint64_t t1 = plat_monotonic_ns();
    oracle_free(&r);
    fclose(f);
    *units = u;
    *bytes = b;
    return seconds(t1 - t0);
}

// Both forms in lockstep: same results, same lengths, same unit bytes and
// the same start code bytes behind each unit.
static int outputs_identical(const char *path, uint8_t *a, uint8_t *b) {
    FILE *f = fopen(path, "rb");
    OracleReader r;
    oracle_init(&r, f);
    StreamFile = fopen(path, "rb");
    RewindUnitReader();
    oracle_rewind(&r);
    int same = 1;
    for (;;) {
        uint32_t la = 0, lb = 0;
        int32_t ra = ReadNextUnit(a, UNIT_AREA_SIZE, &la);
        int32_t rb = oracle_next(&r, b, UNIT_AREA_SIZE, &lb);
        if (ra != rb || la != lb) {
            same = 0;
            break;
        }
        if (ra != 0) {
            break;
        }
        // The three bytes after the unit are compared too, but the count is capped so that a unit
        // ending near the end of the area is not read past it.
        size_t n = la + 3 <= UNIT_AREA_SIZE ? la + 3 : UNIT_AREA_SIZE;
        if (memcmp(a, b, n) != 0) {
            same = 0;
            break;
        }
    }
    fclose(StreamFile);
    StreamFile = NULL;
    oracle_free(&r);
    fclose(f);
    return same;
}

int main(int argc, char **argv) {
    uint64_t mib = 512;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--mib") == 0) {
            mib = strtoull(argv[i + 1], NULL, 10);
        } else if (strcmp(argv[i], "--runs") == 0) {
            runs = atoi(argv[i + 1]);
        } else if (strcmp(argv[i], "--seed") == 0) {
            // Forcing the low bit keeps the state from being zero; as a result seeds 4 and 5
            // produce the same stream.
            bench_rng = strtoull(argv[i + 1], NULL, 10) | 1;
        }
    }
    if (mib == 0 || runs < 1) {
        fprintf(stderr, "usage: bench_link_reader [--mib N] [--runs R] [--seed S]\n");
        return 2;
    }
    char path[64];
    snprintf(path, sizeof path, "/tmp/zlink-bench-%d.bin", (int)getpid());
    if (make_stream(path, mib << 20) != 0) {
        return 1;
    }
    uint8_t *area = (uint8_t *)malloc(UNIT_AREA_SIZE);
    uint8_t *area2 = (uint8_t *)malloc(UNIT_AREA_SIZE);
    // Writing both areas here makes their pages resident before any timing, so first-touch page
    // faults are not charged to a reader, and both start with equal contents.
    memset(area, 0, UNIT_AREA_SIZE);
    memset(area2, 0, UNIT_AREA_SIZE);

    uint64_t total = 0, units = 0, bytes = 0, pu = 0, pb = 0;
    time_fread(path, &total); // into the page cache
    double best_fread = 1e30, best_fast = 1e30, best_plain = 1e30;
    // The three forms take turns within each run, so a change in machine load tends to touch them
    // all; the minimum time of each is kept.
    for (int run = 0; run < runs; run++) {
        double t = time_fread(path, &total);
        best_fread = t < best_fread ? t : best_fread;
        t = time_fast(path, area, &units, &bytes);
        best_fast = t < best_fast ? t : best_fast;
        t = time_plain(path, area2, &pu, &pb);
        best_plain = t < best_plain ? t : best_plain;
    }
    // The counts compared are those of the last run, since each run overwrites them.
    int same = outputs_identical(path, area, area2) && pu == units && pb == bytes;
    unlink(path);

    // All three rates divide the whole file size, start codes included, by the time, so their
    // ratios are simply inverse ratios of the best times.
    double gb = (double)total / 1e9;
    printf("unit reader over %llu MiB (%llu units, %llu unit bytes), best of %d\n",
           (unsigned long long)mib, (unsigned long long)units, (unsigned long long)bytes, runs);
    printf("  fread, 8,000,000-byte blocks : %6.2f GB/s\n", gb / best_fread);
    printf("  ReadNextUnit                 : %6.2f GB/s\n", gb / best_fast);
    printf("  byte-at-a-time form          : %6.2f GB/s\n", gb / best_plain);
    printf("  ReadNextUnit / byte-at-a-time: %6.1fx (target >= 10x)\n", best_plain / best_fast);
    printf("  ReadNextUnit / fread         : %6.2fx (target >= 0.6x)\n", best_fread / best_fast);
    printf("  outputs identical            : %s\n", same ? "yes" : "NO");
    free(area);
    free(area2);
    return same ? 0 : 1;
}
