// zendral-check: a suite vector whose whole-output MD5 differs, located to
// the picture with the reference decoder (Linux builds).
#ifndef ZENDRAL_CHECK_EXPECT_CHECK_LOCATE_H
#define ZENDRAL_CHECK_EXPECT_CHECK_LOCATE_H

#include "check/model/check_expectation.h"
#include "check/model/check_result.h"
#include "check/model/check_stream.h"

#include <stdint.h>

// Runs the vector again against `expect`, up to `stop_after` pictures (0:
// as the first run was), without picture lines or --png pictures, into
// `out` (its name and path set). Returns the run's CHECK_EXIT_* code. The
// caller's run carries it out: locating starts no session itself.
typedef int (*CheckRunAgain)(void *ctx, const CheckExpect *expect, uint32_t stop_after,
                             CheckStreamResult *out);

// After the session of `stream` against `expect` failed on the whole
// output's MD5 alone: compares every picture's hash with the reference
// decoder's. Where one differs, the
// reason, first_diff and the two hashes name the first, and the vector is
// run again up to that picture so that the server's picture and the
// reference's are at hand for the HTML report; where none does, the reason
// says the server's output equals the reference decoder's. Anything else
// (another failure, no reference decoder in the build) leaves `r` alone.
// The second runs go through `run_again`. Returns the second run's
// CHECK_EXIT_* code (CHECK_EXIT_OK when there was none).
int check_locate_whole_output(const CheckStreamArg *stream, const CheckExpect *expect,
                              CheckStreamResult *r, CheckRunAgain run_again, void *ctx);

#endif
