// zendral-check: the report files of a run (--junit, --summary, --html), as
// rows of one table. Every file is opened (its temporary created) before the
// first stream runs, so a bad path ends the run before anything is sent;
// after the run every report is written, whether or not another one failed.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_OUTPUTS_H
#define ZENDRAL_CHECK_REPORT_CHECK_OUTPUTS_H

#include "check/model/check_exit.h"
#include "check/model/check_result.h"
#include "platform/kernel.h"

#include <stddef.h>
#include <stdio.h>

// Rows of the table, in the order the reports are written.
typedef enum CheckOutputKind {
    CHECK_OUTPUT_JUNIT = 0,   // --junit FILE: JUnit XML
    CHECK_OUTPUT_SUMMARY = 1, // --summary FILE.md: the Markdown summary
    CHECK_OUTPUT_HTML = 2,    // --html DIR: DIR/index.html and its PNG files
} CheckOutputKind;
#define CHECK_OUTPUT_COUNT 3u

// Where the files of a run go: per row the path the option gave (a file,
// or the folder of --html), or NULL where it was not asked for; and the
// folder of the --png pictures, which is no row (the run's PNG writer puts
// each picture there as it is taken; the folder must be there, it is not
// made), or NULL where no picture is asked for.
typedef struct CheckReportPaths {
    const char *paths[CHECK_OUTPUT_COUNT];
    const char *png_dir;
} CheckReportPaths;

// The report files of one run, open between check_outputs_open and
// check_outputs_write (or check_outputs_abandon). Main thread only.
typedef struct CheckOutputs {
    PlatFileOut files[CHECK_OUTPUT_COUNT]; // file NULL where not asked for
    const char *given[CHECK_OUTPUT_COUNT]; // the option's path (the folder of --html)
} CheckOutputs;

// Opens every report file `where` names (an --html folder is made first):
// each is written into a temporary beside its target and takes the
// target's place only in check_outputs_write, so the files of an earlier
// run stay whole until then; `-` is standard output for --junit and
// --summary. Returns CHECK_EXIT_OK, or CHECK_EXIT_USAGE after a message
// that names the option and the reason (a target that is not a regular
// file, a folder that is not one); nothing is then left open.
int check_outputs_open(const CheckReportPaths *where, CheckOutputs *outs);

// Writes and closes every open report. Returns CHECK_EXIT_OK, or
// CHECK_EXIT_USAGE after a message for each report that failed.
int check_outputs_write(CheckOutputs *outs, CheckRunResult *run);

// One report of a finished run written (replaced) at once through its row:
// the file opened (the --html folder made), written and closed as
// check_outputs_open and check_outputs_write do. Returns 0, or -1 with a
// message naming the failed call in `why`.
int check_output_write(CheckOutputKind kind, const char *path, CheckRunResult *run, char *why,
                       size_t why_size);

// Removes what is open without writing (the run ended before it had
// results): the targets stay as they were.
void check_outputs_abandon(CheckOutputs *outs);

#endif
