// zendral-check: the report in the terminal: one line per stream (name,
// kind, pictures, result, time), then a summary with the server's timing;
// and while a run goes on, a progress line on stderr when it is a terminal.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_REPORT_H
#define ZENDRAL_CHECK_REPORT_CHECK_REPORT_H

#include "check/model/check_result.h"
#include "check/session/check_session.h"

#include <stdint.h>
#include <stdio.h>

// The picture lines (--pictures, the default for a lone stream): the
// stream's head before its session, one line per picture as it is taken
// (the FrameHeader's words and both hashes), and the stream's own line
// below them, from its result and how its session ended.
void check_report_pictures_head(FILE *out, const char *path, uint32_t kind);
void check_report_picture(FILE *out, uint32_t index, const CheckPicture *p);
void check_report_pictures_end(FILE *out, const CheckStreamResult *r, const CheckSessionEnd *end);

// The stream's line. `prefix` goes first ("# " below picture lines).
void check_report_stream(FILE *out, const char *prefix, const CheckStreamResult *r);

// A stream's evidence (--protocol's last signals), one indented line each;
// nothing when it has none.
void check_report_evidence(FILE *out, const CheckStreamResult *r);

// A stream's outcome is said once: a stream that failed, ended in an error
// or timed out gets "zendral-check: NAME: REASON" on stderr, unless stderr
// is stdout (`merged`: 2>&1), where the stream's line says it. 1 when it
// does. check_report_outcome prints it (before the stream's line).
int check_outcome_on_stderr(const CheckStreamResult *r, int merged);
void check_report_outcome(const CheckStreamResult *r);

// The summary lines of the whole run.
void check_report_summary(FILE *out, const char *prefix, const CheckRunResult *run);
// The summary line of --protocol's battery: its cases counted by verdict
// and its time. The battery measures no picture or unit timing (a case's
// signals are its evidence), so no server line follows.
void check_report_cases_summary(FILE *out, const CheckRunResult *run);

// Progress on stderr, only when stderr is a terminal; at most four times a
// second. check_progress_clear() wipes the line before other output.
void check_progress_begin(uint32_t stream_number, uint32_t stream_count);
void check_progress_update(void *ctx, uint32_t pictures);
void check_progress_clear(void);

// A message on stderr, "zendral-check: " first, after wiping the progress
// line; control characters in it are shown escaped, as check_print_escaped
// shows them on any stream.
void check_print_stderr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
