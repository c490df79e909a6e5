// The record file.
#include "server/record.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// The open record file, or NULL. Protocol loop thread only.
static FILE *record_file;

int record_open(const char *path) {
    if (path == NULL) {
        return 0;
    }
    record_file = fopen(path, "w");
    if (record_file == NULL) {
        fprintf(stderr, "zendral-server: fopen(%s): %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

// Lets loop_command skip hashing a whole unit when no record is kept.
int record_enabled(void) {
    return record_file != NULL;
}

void record_line(const char *format, ...) {
    // Callers may log without checking first: with no file open the line is dropped.
    if (record_file == NULL) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(record_file, format, args);
    va_end(args);
    fputc('\n', record_file);
    fflush(record_file);
}

void record_close(void) {
    if (record_file != NULL) {
        fclose(record_file);
        // Makes a second close do nothing and turns later record_line calls into no-ops.
        record_file = NULL;
    }
}

uint64_t record_fnv1a64(const uint8_t *bytes, size_t count) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; i++) {
        // XOR comes before the multiply, which wraps modulo 2^64; swapping them gives FNV-1, with
        // different fingerprints. Zero bytes yield cbf29ce484222325.
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}
