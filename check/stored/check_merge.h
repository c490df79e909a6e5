// zendral-check --merge: runs written by --save (one per shard) read back
// as the streams of one whole run.
#ifndef ZENDRAL_CHECK_STORED_CHECK_MERGE_H
#define ZENDRAL_CHECK_STORED_CHECK_MERGE_H

#include "check/model/check_result.h"
#include "check/model/check_stream.h"
#include "check/stored/check_save.h"

#include <stdint.h>

// Reads the `file_count` saved runs `files` names into `runs`, in the order
// given, and checks that they are parts of one run: *total is the whole
// run's stream count, *count the streams the files hold, `suite_name`
// (CHECK_NAME_SIZE bytes) the first file's suite. Returns CHECK_EXIT_OK, or
// CHECK_EXIT_USAGE after a message on stderr.
int check_merge_read(const CheckStreamArg *files, uint32_t file_count, CheckSavedRun *runs,
                     uint32_t *total, uint32_t *count, std::string *suite_name);

// Moves every stream of `runs` to its place in out->streams (stream_count
// places, zeroed); a place no file filled becomes an error ("not run").
// Returns CHECK_EXIT_OK, or CHECK_EXIT_USAGE after a message for a place
// filled twice or beyond the run.
int check_merge_place(const CheckStreamArg *files, uint32_t file_count, CheckSavedRun *runs,
                      CheckRunResult *out);

#endif
