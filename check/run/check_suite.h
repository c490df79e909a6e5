// zendral-check --fluster-suite: the suite's vectors as the run's streams.
#ifndef ZENDRAL_CHECK_RUN_CHECK_SUITE_H
#define ZENDRAL_CHECK_RUN_CHECK_SUITE_H

#include "check/check.h"
#include "check/expect/check_expect.h"
#include "check/model/check_result.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

// The vectors of a suite, ready to run.
typedef struct CheckSuiteRun {
    char name[CHECK_NAME_SIZE];
    uint32_t count;
    CheckStreamArg *inputs;             // count entries; paths point into `paths`
    char **paths;                       // count entries, each owned, at its own length
    char (*names)[CHECK_NAME_SIZE];     // the vectors' names
    char (*skipped)[CHECK_REASON_SIZE]; // why a vector cannot be checked here, or ""
    std::string *errors;                // why a vector's input cannot be read (whole), or ""
    char (*results)[33];                // the expected whole-output MD5s
} CheckSuiteRun;

// Loads the suite file and finds every vector's input. Returns 0, or -1
// with a message in `why` (a malformed file names its line). A missing
// input is that vector's error (in `errors`, naming where it was looked
// for), not the suite's: the other vectors still run.
int check_suite_load(const CheckOptions *o, CheckSuiteRun *suite, char *why, size_t why_size);

void check_suite_free(CheckSuiteRun *suite);

#endif
