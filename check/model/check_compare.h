// zendral-check: what a stream's pictures are held to, as pure decisions:
// one picture against its expected entry, and the count against the
// expectation's. The session code reports what these decide.
#ifndef ZENDRAL_CHECK_MODEL_CHECK_COMPARE_H
#define ZENDRAL_CHECK_MODEL_CHECK_COMPARE_H

#include "check/model/check_result.h"

#include <stdint.h>

// Why picture `index` (`size` bytes, NV12 hash `md5`) does not match an
// expectation that lists `listed` pictures, whose entry at `index` is
// (`want_size`, `want_md5`; not looked at past the list): "a picture more
// than expected", "size differs", "MD5 differs"; NULL when it matches or
// nothing is listed.
const char *check_picture_mismatch(uint32_t listed, uint32_t index, uint32_t want_size,
                                   const char *want_md5, uint32_t size, const char *md5);

// 1 when a stream that took `taken` pictures lost its tail: an expectation
// listed more (`listed`), and the run was not stopped early on purpose
// (`stopped`: --stop-after).
int check_pictures_short(int stopped, uint32_t listed, uint32_t taken);

// The pictures' verdict: CHECK_VERDICT_FAIL when `mismatches` of them
// differed or the tail is missing (check_pictures_short), else
// CHECK_VERDICT_PASS.
CheckVerdict check_pictures_verdict(int stopped, uint32_t listed, uint32_t taken,
                                    uint32_t mismatches);

#endif
