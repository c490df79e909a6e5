// zendral-check: a suite vector whose whole-output MD5 differs, located to
// the picture with the reference decoder (Linux builds).
#ifndef ZENDRAL_CHECK_EXPECT_CHECK_LOCATE_H
#define ZENDRAL_CHECK_EXPECT_CHECK_LOCATE_H

#include "check/model/check_result.h"
#include "check/session/check_session.h"

// After `in`'s session failed on the whole output's MD5 alone: compares
// every picture's hash with the reference decoder's. Where one differs, the
// reason, first_diff and the two hashes name the first, and the vector is
// run again up to that picture so that the server's picture and the
// reference's are at hand for the HTML report; where none does, the reason
// says the server's output equals the reference decoder's. Anything else
// (another failure, no reference decoder in the build) leaves `r` alone.
// Returns the second run's CHECK_EXIT_* code (CHECK_EXIT_OK when there was
// none) and sets *link as check_session_run does.
int check_locate_whole_output(const CheckSessionIn *in, CheckStreamResult *r, CheckLinkState *link);

#endif
