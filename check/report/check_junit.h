// zendral-check --junit FILE: the run as JUnit XML, one testcase per stream
// or suite vector, in the form Jenkins, GitLab and other CI systems read:
// <testsuites> holding one <testsuite> (the Fluster suite, or "zendral-check")
// of <testcase name classname time>, with <failure>, <error> or <skipped>.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_JUNIT_H
#define ZENDRAL_CHECK_REPORT_CHECK_JUNIT_H

#include "check/model/check_result.h"

#include <stddef.h>
#include <stdio.h>

// Writes the report to `out`, a file the caller opened and closes. Returns
// 0 (`dir` is not used). Its one entry is the outputs table's row
// (check_outputs.h: check_output_write).
int check_junit_write(FILE *out, const char *dir, CheckRunResult *run, char *why, size_t why_size);

#endif
