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
// <name> the stream's name as one token: every byte up to the space, DEL
// and "%" as "%XX" ("%00" for the empty name), so any name comes back as it
// was. Files of version 1 (the name as the rest of the line) are read too.
#ifndef ZENDRAL_CHECK_STORED_CHECK_SAVE_H
#define ZENDRAL_CHECK_STORED_CHECK_SAVE_H

#include "check/model/check_result.h"
#include "platform/kernel.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// First line of the file this version writes, and of the older form.
#define CHECK_SAVE_MAGIC "zendral-check results 2"
#define CHECK_SAVE_MAGIC_1 "zendral-check results 1"

// What a saved run may hold at most: a larger file is refused, with one
// line, before the server is contacted. 4,000,000 lines is 20,000 streams
// of 200 pictures; a picture line is about 100 bytes, and memory grows by
// about that much per picture line and 1.2 KB per stream.
#define CHECK_SAVE_MAX_BYTES (512u * 1024u * 1024u)
#define CHECK_SAVE_MAX_LINES 4000000u
#define CHECK_SAVE_MAX_STREAMS 50000u

// How much of a saved run is read at most.
typedef struct CheckSaveBounds {
    uint64_t bytes;
    uint32_t lines, streams;
} CheckSaveBounds;

// Writes the run. Returns 0, or -1 with a message naming the failed call.
int check_save_write(const char *path, const CheckRunResult *run, char *why, size_t why_size);

// --save as the run goes: each stream is written once it is done, into a
// temporary beside FILE (platform/kernel.h's file output), which takes
// FILE's place when the run ends, so an earlier FILE (maybe the run's own
// --compare-run) stays whole until then; `-` writes to standard output as
// the run goes.
typedef struct CheckSaveFile {
    PlatFileOut out; // out.file NULL when not open
    int failed;      // 1: a write failed; told by check_save_close
    int saved_errno;
} CheckSaveFile;

// Creates the temporary and writes the run line of `run` (its size and
// suite names). Returns 0, or -1 with a message (a FILE that is not a
// regular file is refused).
int check_save_open(CheckSaveFile *save, const char *path, const CheckRunResult *run, char *why,
                    size_t why_size);
// Writes one stream: its line, its detail lines and its picture lines.
void check_save_stream(CheckSaveFile *save, const CheckStreamResult *r);
// Puts the written file in FILE's place. Returns 0, or -1 with a message
// naming the call (the temporary is then removed, FILE left as it was).
int check_save_close(CheckSaveFile *save, char *why, size_t why_size);
// Removes the temporary without touching FILE (a run that did not end).
void check_save_abandon(CheckSaveFile *save);

// A saved run, as read back.
typedef struct CheckSavedRun {
    uint32_t stream_count;
    CheckStreamResult *streams; // name, kind, verdict, pictures (and details); owned
    CheckRunResult head;        // whole_count and suite_name of the run line; no streams
    int detailed;               // 1 when the file has detail lines (--merge needs them)
    uint32_t *announced;        // per stream: the pictures its stream line announces; owned
    uint32_t *by_name;          // the stream indexes sorted by name (then by place); owned
} CheckSavedRun;

// The saved stream of that name (the first in the file when a version 1
// file has it twice), or NULL; a look-up costs log2 of the streams.
const CheckStreamResult *check_save_find(const CheckSavedRun *saved, const char *name);

// Reads a file written by --save, within the bounds above. Returns 0, or -1
// with a one-line message that names the file and, for a malformed file,
// the line.
int check_save_read(const char *path, CheckSavedRun *saved, char *why, size_t why_size);
// The same within other bounds.
int check_save_read_within(const char *path, const CheckSaveBounds *bounds, CheckSavedRun *saved,
                           char *why, size_t why_size);

void check_save_free(CheckSavedRun *saved);

// Compares one stream of the run with the saved one of its name, picture by
// picture; prints each change on `out` (lines start with `prefix`) and
// turns a passed stream with changes into a failed one that names its
// first changed picture. Returns 1 when the stream changed.
int check_save_compare_stream(const char *path, const CheckSavedRun *saved, CheckStreamResult *now,
                              FILE *out, const char *prefix);

// After the last stream: the saved streams that no stream of `run` has and
// that this run did not leave out on purpose (`left_out`: the names
// --vector or --shard left out) ("gone", each a change), and the count of changed streams. Returns
// the count of gone streams, which the caller adds to its changed ones.
uint32_t check_save_compare_end(const char *path, const CheckSavedRun *saved,
                                const CheckRunResult *run, const char *const *left_out,
                                uint32_t left_out_count, uint32_t changed, FILE *out,
                                const char *prefix);

#endif
