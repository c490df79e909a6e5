// zendral-check: a stream's pictures against their expectation.
#include "check/model/check_compare.h"

#include <string.h>

// Judges one picture by list length, then size, then hash, and returns the first reason that
// applies. The count is judged apart, and check_pictures_verdict fails the stream on either a
// mismatch or a missing tail.
const char *check_picture_mismatch(uint32_t listed, uint32_t index, uint32_t want_size,
                                   const char *want_md5, uint32_t size, const char *md5) {
    if (listed == 0)
        return NULL;
    // With 3 listed, index 3 is the fourth picture and ends here, before want_md5 is read.
    if (index >= listed)
        return "a picture more than expected";
    if (want_size != size)
        return "size differs";
    if (strcmp(want_md5, md5) != 0)
        return "MD5 differs";
    return NULL;
}

int check_pictures_short(int stopped, uint32_t listed, uint32_t taken) {
    return !stopped && taken < listed;
}

CheckVerdict check_pictures_verdict(int stopped, uint32_t listed, uint32_t taken,
                                    uint32_t mismatches) {
    if (mismatches > 0 || check_pictures_short(stopped, listed, taken))
        return CHECK_VERDICT_FAIL;
    return CHECK_VERDICT_PASS;
}
