// zendral-check -j: the pictures a report shows (the first differing one as
// the server sent it and as expected) handed from a worker to its parent
// in a file beside the result: per picture a line "got|expected W H" and
// the packed NV12 bytes.
#ifndef ZENDRAL_CHECK_RUN_CHECK_IMAGES_H
#define ZENDRAL_CHECK_RUN_CHECK_IMAGES_H

#include "check/model/check_result.h"

// Largest picture taken back, in luma samples (above any the block holds).
#define CHECK_IMAGES_MAX_SAMPLES (16u * 1024u * 1024u)

// Writes r's images to `path` (nothing when it has none). 0, or -1.
int check_images_write(const char *path, const CheckStreamResult *r);

// Reads them into r (which owns them then); a missing file is no images.
// 0, or -1 when the file is malformed (r keeps none).
int check_images_read(const char *path, CheckStreamResult *r);

#endif
