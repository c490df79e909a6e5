// zendral-check: the report files of a finished run (--junit, --summary,
// --html) and the images the HTML report shows.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_OUTPUTS_H
#define ZENDRAL_CHECK_REPORT_CHECK_OUTPUTS_H

#include "check/check.h"
#include "check/report/check_result.h"

// Writes every report the options ask for. Returns CHECK_EXIT_OK, or
// CHECK_EXIT_USAGE after a message naming the file that could not be
// written.
int check_write_outputs(const CheckOptions *o, CheckRunResult *run);

#endif
