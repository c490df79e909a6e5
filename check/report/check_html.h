// zendral-check --html DIR: a self-contained report in DIR/index.html (inline
// CSS, no script, nothing fetched; opens from file://) with its PNG files
// beside it. Per stream its result, counts and timing; for a failed stream
// with a picture at hand, that picture as the server sent it, as the
// expectation has it (where the reference decoder gave one) and an amplified
// difference image, side by side, all through the client's own conversion.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_HTML_H
#define ZENDRAL_CHECK_REPORT_CHECK_HTML_H

#include "check/model/check_result.h"

#include <stddef.h>
#include <stdio.h>

// Each channel's difference is multiplied by this in the difference image,
// so a difference of 1 of 255 still shows.
#define CHECK_HTML_DIFF_GAIN 16u

// Creates DIR if it is not there. Returns 0, or -1 with the reason in `why`.
int check_html_make_dir(const char *dir, char *why, size_t why_size);
// Writes the page to `out` (DIR/index.html, opened by the caller, who
// closes it) and its PNG files into DIR (s<i>-got.png, s<i>-expected.png,
// s<i>-diff.png for stream i); other files in DIR are left alone. The colour
// tables must have been built (BuildColourTables). Returns 0, or -1 with a
// message naming the failed call in `why`. Its one entry is the outputs
// table's row (check_outputs.h: check_output_write), which makes DIR first.
int check_html_write(FILE *out, const char *dir, CheckRunResult *run, char *why, size_t why_size);

#endif
