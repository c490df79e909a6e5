// zendral-check --save: the lines beside a stream's pictures that let a
// saved run stand for the run itself (--merge, and -j's workers): where it
// stood in the whole run, its exit code, its reason and figures.
//
//   run <total> <suite name>            after the first line: the whole run's size
//   detail <index> <code> <retries> <expected> <first-diff> <expected-md5> <got-md5>
//          <seconds> <units: count median p99 max> <pictures: count median p99 max>
//          <expectation> <unwritten>    (one line; after the stream line)
//   reason <text>                       the stream's reason, when it has one
//   path <path>                         the stream file as opened
// An MD5 that is not there is "-"; <unwritten> counts the stream's files
// zendral-check could not write (--png pictures), which make a merged run's
// exit 2 as they made the run's. Files without these lines, or a detail line
// without <unwritten> (an earlier zendral-check's; it reads as 0), read as
// before, and an earlier zendral-check reads past it.
#ifndef ZENDRAL_CHECK_STORED_CHECK_SAVE_DETAIL_H
#define ZENDRAL_CHECK_STORED_CHECK_SAVE_DETAIL_H

#include "check/model/check_result.h"

#include <stdint.h>
#include <stdio.h>

// Most seconds a detail line may give a stream (about 31 years): a
// larger value, NaN, an infinity or a negative one is no wall time, and
// the line is refused.
#define CHECK_SAVE_MAX_SECONDS 1e9

// Writes the run line (after the magic line).
void check_save_write_run(FILE *f, const CheckRunResult *run);
// Writes the detail, reason and path lines of stream r.
void check_save_write_detail(FILE *f, const CheckStreamResult *r);

// Reads one of the lines above into the last stream `r` (NULL before the
// first stream: only a run line fits there) or, for the run line, into
// `run` (whole_count and suite_name). Returns 1 when the line was one of
// them, 0 when it is another kind of line, -1 when malformed. *detailed is
// set to 1 by a detail line.
int check_save_read_detail(const char *line, CheckStreamResult *r, CheckRunResult *run,
                           int *detailed);

#endif
