// zendral-check --save FILE and --compare-run FILE: every picture's result
// in a line-based text file, and the comparison of a later run with it.
//
// The file (docs/check-results.md describes it):
//   zendral-check results 1
//   stream <kind> <verdict> <pictures> <name>
//   <index> <width> <height> <pitch> <interlaced> <nv12-size> <nv12-md5> <bgr-md5>
//   ...               (one line per picture, then the next stream)
// and the run, detail, reason and path lines of check_save_detail.h.
// <kind> is the stream kind code, <verdict> the report's word ("pass", ...),
// <name> the rest of the line.
#ifndef ZENDRAL_CHECK_EXPECT_CHECK_SAVE_H
#define ZENDRAL_CHECK_EXPECT_CHECK_SAVE_H

#include "check/report/check_result.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// First line of the file.
#define CHECK_SAVE_MAGIC "zendral-check results 1"

// Writes the run. Returns 0, or -1 with a message naming the failed call.
int check_save_write(const char *path, const CheckRunResult *run, char *why, size_t why_size);

// A saved run, as read back.
typedef struct CheckSavedRun {
    uint32_t stream_count;
    CheckStreamResult *streams; // name, kind, verdict, pictures (and details); owned
    CheckRunResult head;        // whole_count and suite_name of the run line; no streams
    int detailed;               // 1 when the file has detail lines (--merge needs them)
    uint32_t *announced;        // per stream: the pictures its stream line announces; owned
} CheckSavedRun;

// Reads a file written by check_save_write. Returns 0, or -1 with a message
// that names the file and the line.
int check_save_read(const char *path, CheckSavedRun *saved, char *why, size_t why_size);

void check_save_free(CheckSavedRun *saved);

// Compares one stream of the run with the saved one of its name, picture by
// picture; prints each change on `out` (lines start with `prefix`) and
// turns a passed stream with changes into a failed one that names its
// first changed picture. Returns 1 when the stream changed.
int check_save_compare_stream(const char *path, const CheckSavedRun *saved, CheckStreamResult *now,
                              FILE *out, const char *prefix);

// After the last stream: the saved streams this run did not have, and the
// count of changed streams.
void check_save_compare_end(const char *path, const CheckSavedRun *saved, const CheckRunResult *run,
                            uint32_t changed, FILE *out, const char *prefix);

#endif
