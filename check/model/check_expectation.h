// zendral-check: what a stream's pictures are expected to be, as the
// session compares them. Where it comes from (--compare, STREAM.framemd5, a
// suite, the reference decoder) is check/expect/'s concern.
#ifndef ZENDRAL_CHECK_MODEL_CHECK_EXPECTATION_H
#define ZENDRAL_CHECK_MODEL_CHECK_EXPECTATION_H

#include "check/model/check_result.h"

#include <stdint.h>

// One expected picture: framemd5's size and hash columns.
typedef struct CheckRef {
    uint32_t size;
    char md5[33];
} CheckRef;

typedef struct CheckExpect {
    const char *source;             // "compare", "framemd5", "reference", "fluster", "none",
                                    // or CHECK_SOURCE_FIRST_RUN
    char *path;                     // the file it came from, or NULL; owned (a run of many
                                    // streams must not cost a path buffer each)
    uint32_t count;                 // pictures listed
    CheckRef *refs;                 // count entries, owned
    char whole_md5[33];             // "fluster", first run: MD5 of the whole output, else ""
    char coded_format[32];          // "reference": the stream's format where NV12 cannot hold it
    const CheckStreamResult *saved; // --compare-run's stream of this name, or NULL (not owned)
} CheckExpect;

// The source of a vector's second run while its differing whole output is
// located: whole_md5 is what the first run gave, and a difference means the
// server's output is not the same from run to run (the caller words it).
#define CHECK_SOURCE_FIRST_RUN "first run"

#endif
