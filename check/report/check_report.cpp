// zendral-check: the terminal report and the progress line.
#include "check/report/check_report.h"

#include "platform/kernel.h"
#include "check/model/check_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

// Shortest time between two progress lines, in ns.
#define CHECK_PROGRESS_NS 250000000u
// Width of the progress line, in characters (it is wiped with spaces).
#define CHECK_PROGRESS_WIDTH 72

// Progress state; main thread only.
static int ProgressOn;          // 1 when stderr is a terminal
// Survives check_progress_begin, so a line left by the previous stream can still be wiped.
static int ProgressShown;       // 1 while a line stands on stderr
static uint32_t ProgressNumber; // stream i (1-based) ...
static uint32_t ProgressCount;  // ... of N
static uint64_t ProgressStart;  // monotonic ns at the stream's start
// 0 means no line was printed yet for this stream, which lets the first update through without a
// wait.
static uint64_t ProgressLast;   // monotonic ns of the last line

// 1 when stdout and stderr are one file (2>&1); -1 not yet looked at.
// Main thread only.
static int OutputsMerged = -1;

// 1 when stdout and stderr go to the same file or pipe.
static int check_outputs_merged(void) {
    // Looked up once and kept. The value is set to 0 before the check, so a failed fstat, or a
    // Windows build, counts as two separate outputs.
    if (OutputsMerged < 0) {
        OutputsMerged = 0;
#ifndef _WIN32
        struct stat out, err;
        fflush(stdout);
        // Both numbers are compared because an inode number is unique only within its device.
        if (fstat(fileno(stdout), &out) == 0 && fstat(fileno(stderr), &err) == 0)
            OutputsMerged = out.st_dev == err.st_dev && out.st_ino == err.st_ino;
#endif
    }
    return OutputsMerged;
}

// Dividing by 1000.0 keeps the fraction: 1234 us prints as "1.23 ms".
static void check_ms(char *out, size_t size, uint32_t us) {
    snprintf(out, size, "%.2f ms", us / 1000.0);
}

void check_report_evidence(FILE *out, const CheckStreamResult *r) {
    if (!r->evidence)
        return;
    // Prints line by line so that each one gets the indent. The last line may lack its line break;
    // the step then stops on the terminator.
    for (const char *line = r->evidence; *line;) {
        const char *end = strchr(line, '\n');
        const int n = end ? (int)(end - line) : (int)strlen(line);
        check_print_escaped(out, "    %.*s\n", n, line);
        line += n + (end != NULL);
    }
}

// The head and end lines start with #, the picture rows do not, so a reader of the list can tell
// them apart. The column names must follow the order check_report_picture prints.
void check_report_pictures_head(FILE *out, const char *path, uint32_t kind) {
    check_print_escaped(out, "# zendral-check %s (%s)\n", path, check_kind_name(kind));
    fprintf(out, "# index width height pitch interlaced nv12-md5 bgr-md5\n");
}

void check_report_picture(FILE *out, uint32_t index, const CheckPicture *p) {
    fprintf(out, "%u %u %u %u %u %s %s\n", index, p->width, p->height, p->pitch, p->interlaced,
            p->nv12_md5, p->bgr_md5);
}

// Builds one closing line in pieces: the count, the first picture's size, the comparison, then how
// the session ended.
void check_report_pictures_end(FILE *out, const CheckStreamResult *r, const CheckSessionEnd *end) {
    fprintf(out, "# %u pictures", r->picture_count);
    // The count can be above zero with no picture array kept, so both are tested before
    // pictures[0] is read.
    if (r->picture_count > 0 && r->pictures)
        fprintf(out, ", %ux%u%s, %u interlaced", r->pictures[0].width, r->pictures[0].height,
                end->size_changed ? " and other sizes" : "", end->interlaced);
    // first_diff is negative while no difference was found; index 0 is already a real difference.
    if (end->compared_with)
        check_print_escaped(out, ", %s %s", r->first_diff >= 0 ? "DIFFERENT FROM" : "all equal to",
                            end->compared_with);
    // Each case supplies the line break that closes the line, so a new way of ending needs its own
    // case here.
    switch (end->how) {
    case CHECK_ENDED_STOPPED_AFTER:
        fprintf(out, "; stopped after %u pictures, reset acknowledged\n", r->picture_count);
        break;
    case CHECK_ENDED_IDLE:
        fprintf(out, "; stream ended (EndOfStream answered, then no picture for %u ms)\n",
                end->idle_ms);
        break;
    case CHECK_ENDED_AT_DONE:
        fprintf(out, "; stream ended (EndOfStream answered after the last picture)\n");
        break;
    case CHECK_ENDED_STOPPED:
        fprintf(out, "; stopped\n");
        break;
    case CHECK_ENDED_FAILED:
        fprintf(out, "; failed\n");
        break;
    }
}

// Prints one line per stream, with the optional parts at its end. The widths pad but do not cut: a
// name longer than 36 characters is shown whole and pushes the later columns to the right.
void check_report_stream(FILE *out, const char *prefix, const CheckStreamResult *r) {
    // Names and reasons come from outside: check_print_escaped shows their controls.
    check_print_escaped(out, "%s%-11s %-36s %-7s %6u pictures %8.2f s", prefix,
                        check_verdict_label(r->verdict), r->name.c_str(), check_kind_name(r->kind),
                        r->picture_count, r->seconds);
    if (r->gate != CHECK_GATE_NONE)
        fprintf(out, "  [%s]", check_gate_label(r->gate));
    if (r->reason[0])
        check_print_escaped(out, "  %s", r->reason.c_str());
    if (r->coded_format[0])
        check_print_escaped(out, "  (coded %s: compared after conversion to NV12)",
                            r->coded_format);
    fputc('\n', out);
    fflush(out);
}

// Each figure needs its own buffer, since all three are read by the one fprintf. The number in
// brackets is how many samples the figures rest on.
static void check_report_timing(FILE *out, const char *what, const CheckTiming *t) {
    char median[32], p99[32], max[32];
    check_ms(median, sizeof median, t->median_us);
    check_ms(p99, sizeof p99, t->p99_us);
    check_ms(max, sizeof max, t->max_us);
    fprintf(out, "%s median %s, p99 %s, max %s (%u)", what, median, p99, max, t->count);
}

// The summary's counts by verdict, of `noun`s ("stream", "case"), without
// a line break.
static void check_report_counts(FILE *out, const char *prefix, const char *noun,
                                const CheckRunResult *run) {
    uint32_t counts[CHECK_VERDICT_COUNT] = {0};
    uint32_t known = 0, now_passing = 0;
    for (uint32_t i = 0; i < run->stream_count; i++) {
        const CheckStreamResult *r = &run->streams[i];
        // A verdict outside the enum is counted as an error, which also keeps the index inside the
        // array.
        counts[(uint32_t)r->verdict < CHECK_VERDICT_COUNT ? r->verdict : CHECK_VERDICT_ERROR]++;
        // Gate counts are kept beside the verdict counts: a known failure is also counted under
        // its own verdict.
        known += r->gate == CHECK_GATE_KNOWN_FAILURE;
        now_passing += r->gate == CHECK_GATE_NOW_PASSING;
    }
    fprintf(out,
            "%ssummary: %u %s%s, %u passed, %u failed, %u skipped, %u not checked, %u errors, "
            "%u timed out",
            prefix, run->stream_count, noun, run->stream_count == 1 ? "" : "s",
            counts[CHECK_VERDICT_PASS], counts[CHECK_VERDICT_FAIL], counts[CHECK_VERDICT_SKIP],
            counts[CHECK_VERDICT_UNCHECKED], counts[CHECK_VERDICT_ERROR],
            counts[CHECK_VERDICT_TIMEOUT]);
    if (known || now_passing)
        fprintf(out, " (%u known failure%s, %u now passing)", known, known == 1 ? "" : "s",
                now_passing);
}

// Prints two lines, and a third if the server reported a fault. The prefix is repeated on each so
// that no line stands without it.
void check_report_summary(FILE *out, const char *prefix, const CheckRunResult *run) {
    check_report_counts(out, prefix, "stream", run);
    fprintf(out, "; %u pictures in %.2f s, %.1f pictures/s\n", run->picture_count, run->seconds,
            run->pictures_per_second);
    fprintf(out, "%sserver: ", prefix);
    check_report_timing(out, "unit QorExec to QorDone", &run->unit_timing);
    fprintf(out, "; ");
    check_report_timing(out, "picture QorRequested to QorAvailable", &run->picture_timing);
    fputc('\n', out);
    if (run->server_fault[0])
        check_print_escaped(out, "%sserver fault: %s\n", prefix, run->server_fault.c_str());
    fflush(out);
}

void check_report_cases_summary(FILE *out, const CheckRunResult *run) {
    check_report_counts(out, "", "case", run);
    fprintf(out, "; %.2f s\n", run->seconds);
    fflush(out);
}

// `merged` is passed in rather than looked up, so the answer depends on the arguments alone. With
// merged outputs the reason is already in view on the line check_report_stream prints, and a
// second copy would only repeat it.
int check_outcome_on_stderr(const CheckStreamResult *r, int merged) {
    const int failed = r->verdict == CHECK_VERDICT_FAIL || r->verdict == CHECK_VERDICT_ERROR ||
                       r->verdict == CHECK_VERDICT_TIMEOUT;
    return failed && r->reason[0] && !merged;
}

void check_report_outcome(const CheckStreamResult *r) {
    if (check_outcome_on_stderr(r, check_outputs_merged()))
        check_print_stderr("%s: %s\n", r->name.c_str(), r->reason.c_str());
}

// Must run before a stream's first update: it sets the start time the rate is measured from. Until
// it has found a terminal, ProgressOn is 0 and updates print nothing.
void check_progress_begin(uint32_t stream_number, uint32_t stream_count) {
    ProgressOn = plat_is_terminal(stderr);
    ProgressNumber = stream_number;
    ProgressCount = stream_count;
    ProgressStart = plat_monotonic_ns();
    ProgressLast = 0;
}

void check_progress_update(void *ctx, uint32_t pictures) {
    (void)ctx;
    if (!ProgressOn)
        return;
    const uint64_t now = plat_monotonic_ns();
    // An update 100 ms after the last line is dropped, one at 250 ms is printed.
    if (ProgressLast != 0 && now - ProgressLast < CHECK_PROGRESS_NS)
        return;
    ProgressLast = now;
    const double seconds = (double)(now - ProgressStart) / 1e9;
    char line[CHECK_PROGRESS_WIDTH + 1];
    // Text beyond 72 characters is cut here, so that the wipe in check_progress_clear covers the
    // whole line. The rate is taken over the stream so far: 50 pictures after 2 s give 25.0. The
    // test on seconds avoids a division by zero when the clock has not moved.
    snprintf(line, sizeof line, "stream %u of %u: %u pictures, %.1f pictures/s", ProgressNumber,
             ProgressCount, pictures, seconds > 0 ? pictures / seconds : 0.0);
    // The carriage return goes back to the line's start, and the padding covers what a longer
    // earlier line left. No line break follows, so the next update overwrites this one.
    fprintf(stderr, "\r%-*s", CHECK_PROGRESS_WIDTH, line);
    fflush(stderr);
    ProgressShown = 1;
}

void check_progress_clear(void) {
    if (!ProgressShown)
        return;
    // The second carriage return puts the cursor back at the first column, where the next text
    // begins.
    fprintf(stderr, "\r%-*s\r", CHECK_PROGRESS_WIDTH, "");
    fflush(stderr);
    ProgressShown = 0;
}

// The progress line is wiped first, or the message would start behind it on the same line. No line
// break is added: the caller's format brings its own.
void check_print_stderr(const char *fmt, ...) {
    check_progress_clear();
    fputs("zendral-check: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    check_vprint_escaped(stderr, fmt, ap);
    va_end(ap);
}
