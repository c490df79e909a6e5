// The unit reader against the byte-at-a-time form, for arbitrary file bytes.
//
// Input: two bytes choose the area's capacity (3 .. 8194, so that long units
// are cut), one byte the mode, one byte a filler offset, then the file's
// bytes. Mode bit 0 reads the file a second time after a rewind; mode 0xF_
// puts a filler of about UNIT_READ_BLOCK bytes (zeros when bit 1 is set,
// else 0xAB) in front of the bytes, so that they straddle the refill of the
// read buffer and the end of the search window.
//
// Every call must give the same result, the same length and the same area
// bytes as the plain form; the reader's area ends at a guard page.
#include "link/unit_reader.h"
#include "tests/support/guard_pages.h"
#include "tests/link/unit_oracle.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Largest capacity tried, in bytes.
#define FUZZ_MAX_CAPACITY 8194u
// Filler lengths run from UNIT_READ_BLOCK - 64 to UNIT_READ_BLOCK + 63.
#define FUZZ_FILLER_SPREAD 64u
// Longest file tried: the filler plus the largest input libFuzzer hands us
// by default, with room to spare.
#define FUZZ_MAX_FILE (UNIT_READ_BLOCK + FUZZ_FILLER_SPREAD + (1u << 20))

static uint8_t *fuzz_file;        // the file's bytes, FUZZ_MAX_FILE
static uint8_t *fuzz_oracle_area; // plain area of FUZZ_MAX_CAPACITY bytes
static GuardedArea fuzz_area;     // the reader's area
static OracleReader fuzz_oracle;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_file = (uint8_t *)malloc(FUZZ_MAX_FILE);
    fuzz_oracle_area = (uint8_t *)malloc(FUZZ_MAX_CAPACITY);
    if (!fuzz_file || !fuzz_oracle_area)
        abort();
    guard_map(&fuzz_area, FUZZ_MAX_CAPACITY);
    oracle_init(&fuzz_oracle, NULL);
    return 0;
}

static FILE *fuzz_open(size_t size) {
    // fmemopen refuses an empty buffer on some libcs; an empty file is /dev/null.
    return size ? fmemopen(fuzz_file, size, "rb") : fopen("/dev/null", "rb");
}

static void fuzz_fail(const char *what, uint32_t call) {
    fprintf(stderr, "unit reader differs from the plain form: %s at call %u\n", what, call);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size - 4 > FUZZ_MAX_FILE - UNIT_READ_BLOCK - FUZZ_FILLER_SPREAD)
        return 0;
    size_t capacity = 3u + ((uint32_t)data[0] | (uint32_t)data[1] << 8) % (FUZZ_MAX_CAPACITY - 2);
    uint8_t mode = data[2];
    size_t filler = 0;
    if ((mode & 0xF0) == 0xF0) {
        filler = UNIT_READ_BLOCK - FUZZ_FILLER_SPREAD + data[3] % (2 * FUZZ_FILLER_SPREAD);
        memset(fuzz_file, (mode & 2) ? 0x00 : 0xAB, filler);
    }
    memcpy(fuzz_file + filler, data + 4, size - 4);
    size_t file_size = filler + size - 4;

    StreamFile = fuzz_open(file_size);
    FILE *oracle_file = fuzz_open(file_size);
    if (!StreamFile || !oracle_file)
        abort();
    fuzz_oracle.file = oracle_file;
    // The end flag left by the previous input has no effect after a rewind;
    // the plain form starts from 0 so that a difference shows up here.
    fuzz_oracle.end = 0;
    guard_place(&fuzz_area, capacity);

    uint32_t call = 0;
    int passes = (mode & 1) ? 2 : 1;
    for (int pass = 0; pass < passes; pass++) {
        RewindUnitReader();
        oracle_rewind(&fuzz_oracle);
        // Until two calls in a row give -1: a search that ran out of its
        // window goes on with the next call, the end of the data does not.
        int misses = 0;
        while (misses < 2) {
            memset(fuzz_area.bytes, 0x5A, capacity);
            memset(fuzz_oracle_area, 0x5A, capacity);
            uint32_t fast_len = 0xDEADBEEF, plain_len = 0xDEADBEEF;
            int32_t fast = ReadNextUnit(fuzz_area.bytes, capacity, &fast_len);
            int32_t plain = oracle_next(&fuzz_oracle, fuzz_oracle_area, capacity, &plain_len);
            call++;
            if (fast != plain)
                fuzz_fail("result", call);
            if (fast_len != plain_len)
                fuzz_fail("length", call);
            if (memcmp(fuzz_area.bytes, fuzz_oracle_area, capacity) != 0)
                fuzz_fail("area bytes", call);
            if (fast == 0 && fast_len > capacity)
                fuzz_fail("length beyond the capacity", call);
            misses = fast == 0 ? 0 : misses + 1;
            if (call > file_size + 16)
                fuzz_fail("no end", call);
        }
    }
    fclose(StreamFile);
    StreamFile = NULL;
    fclose(oracle_file);
    fuzz_oracle.file = NULL;
    return 0;
}
