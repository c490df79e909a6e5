// zendral-check: one stream to run, as the command line or a suite names it.
#ifndef ZENDRAL_CHECK_MODEL_CHECK_STREAM_H
#define ZENDRAL_CHECK_MODEL_CHECK_STREAM_H

#include <stdint.h>

// "No stream kind given": the kind comes from the file name.
#define CHECK_KIND_NONE 0xFFFFFFFFu

// The most pictures --png may name, the most a stream writes as pictures.
#define CHECK_MAX_PNG 64u

// One stream of the command line (or one vector of a suite).
typedef struct CheckStreamArg {
    const char *path; // the elementary stream to feed
    uint32_t kind;    // a stream kind code
} CheckStreamArg;

#endif
