// zendral-check: the report files of a run (--junit, --summary, --html), as
// rows of one table. Every file is opened (created) before the first stream
// runs, so a bad path ends the run before anything is sent; after the run
// every report is written, whether or not another one failed.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_OUTPUTS_H
#define ZENDRAL_CHECK_REPORT_CHECK_OUTPUTS_H

#include "check/check.h"
#include "check/model/check_result.h"

#include <stdio.h>

// Rows of the table: --junit, --summary, --html.
#define CHECK_OUTPUT_COUNT 3u

// The report files of one run, open between check_outputs_open and
// check_outputs_write (or check_outputs_abandon). Main thread only.
typedef struct CheckOutputs {
    FILE *files[CHECK_OUTPUT_COUNT];                 // NULL where not asked for
    char paths[CHECK_OUTPUT_COUNT][CHECK_PATH_SIZE]; // the file each row writes
} CheckOutputs;

// Opens every report file the options ask for (an --html folder is made
// first). Returns CHECK_EXIT_OK, or CHECK_EXIT_USAGE after a message that
// names the option and the failed call; nothing is then left open.
int check_outputs_open(const CheckOptions *o, CheckOutputs *outs);

// Writes and closes every open report. Returns CHECK_EXIT_OK, or
// CHECK_EXIT_USAGE after a message for each report that failed.
int check_outputs_write(const CheckOptions *o, CheckOutputs *outs, CheckRunResult *run);

// Closes what is open without writing (the run ended before it had results).
void check_outputs_abandon(CheckOutputs *outs);

#endif
