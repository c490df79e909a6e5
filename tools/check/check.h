// zendral-check: one stream session against a running decoding server,
// without a window, through the client's own feeder, unit reader and
// picture conversion. What main() hands to the run.
#ifndef ZENDRAL_TOOLS_CHECK_H
#define ZENDRAL_TOOLS_CHECK_H

#include <stdint.h>

// Exit codes.
#define CHECK_EXIT_OK 0
#define CHECK_EXIT_FAULT 1     // protocol fault, or pictures differ from --compare
#define CHECK_EXIT_USAGE 2     // bad arguments, unreadable stream or compare file
#define CHECK_EXIT_NO_SERVER 3 // no server block, or its events cannot be opened
#define CHECK_EXIT_TIMEOUT 4   // the server stopped answering

// The most pictures --png may name.
#define CHECK_MAX_PNG 64u

typedef struct CheckOptions {
    const char *stream_path;  // the elementary stream to feed
    uint32_t stream_kind;     // a StreamKindCode (link/shared_block.h)
    uint32_t idle_timeout_ms; // after EndOfStream: no picture this long ends the run
    uint32_t timeout_ms;      // before it: no picture this long is a time-out
    uint32_t png_count;       // pictures to write as PNG
    uint32_t png_index[CHECK_MAX_PNG];
    const char *png_dir;      // where the PNG files go
    const char *compare_path; // ffmpeg framemd5 file to compare with, or NULL
    uint32_t stop_after;      // > 0: take this many pictures, then reset
    uint32_t max_pictures;    // more pictures than this is a fault
    int quiet;                // 1: summary only
} CheckOptions;

// Runs the session and prints the report on stdout, failures on stderr.
// Returns one of the CHECK_EXIT_* codes.
int check_run(const CheckOptions *options);

#endif
