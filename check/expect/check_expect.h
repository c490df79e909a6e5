// zendral-check: what a stream's pictures are expected to be.
//
// The first that applies: --compare FILE; STREAM.framemd5 beside the
// stream; --reference (the stream decoded in process); otherwise none, and
// the pictures are only listed.
#ifndef ZENDRAL_CHECK_EXPECT_CHECK_EXPECT_H
#define ZENDRAL_CHECK_EXPECT_CHECK_EXPECT_H

#include "check/model/check_expectation.h"
#include "check/model/check_result.h"

#include <stddef.h>
#include <stdint.h>

// Reads the size and hash columns of an ffmpeg framemd5 file. Returns 0, or
// -1 with a message naming the file and line in `why`.
int check_expect_load_framemd5(const char *path, CheckExpect *e, char *why, size_t why_size);

// What the command line says of a stream's expectation.
typedef struct CheckExpectAsk {
    const char *compare_path; // --compare FILE, or NULL
    int no_compare;           // 1: --no-compare, STREAM.framemd5 files are not looked at
    int reference;            // 1: --reference (libavcodec in process)
} CheckExpectAsk;

// Picks and loads the expectation of one stream of the command line.
// Returns 0 (`e` filled, maybe "none"), or -1 with `why` set.
int check_expect_for_stream(const CheckExpectAsk *o, const char *stream_path, uint32_t kind,
                            CheckExpect *e, char *why, size_t why_size);

// The expectation check_expect_for_stream picks for the stream ("compare",
// "framemd5", "reference" or "none"), by the same rules, reading nothing.
const char *check_expect_source_for(const CheckExpectAsk *o, const char *stream_path);

// --reference: decodes the stream in process (libavcodec) into `e`'s
// pictures. Returns 0, or -1 with `why` set (also where the build has no
// reference decoder: it is Linux only).
int check_expect_reference(const char *stream_path, uint32_t kind, CheckExpect *e, char *why,
                           size_t why_size);

// The reference decoder's picture `index` of the stream, for the reports;
// `img` stays empty when there is none.
void check_expect_reference_image(const char *stream_path, uint32_t kind, uint32_t index,
                                  CheckImage *img);

// Sets e->path to a copy of `path`.
void check_expect_set_path(CheckExpect *e, const char *path);

void check_expect_free(CheckExpect *e);

#endif
