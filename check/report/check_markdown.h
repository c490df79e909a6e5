// zendral-check --summary FILE.md: the run as a Markdown page laid out like
// Fluster's summary: a table of the tests with their result, a TOTAL row
// (passed of checked) and the TOTAL TIME, then the figures per test (pictures,
// time, the server's unit and picture timing) and the failures in words.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_MARKDOWN_H
#define ZENDRAL_CHECK_REPORT_CHECK_MARKDOWN_H

#include "check/model/check_result.h"

#include <stddef.h>
#include <stdio.h>

// Writes the page to `out`, a file the caller opened and closes. Returns 0
// (`dir` is not used). Its one entry is the outputs table's row
// (check_outputs.h: check_output_write).
int check_markdown_write(FILE *out, const char *dir, CheckRunResult *run, char *why,
                         size_t why_size);

#endif
