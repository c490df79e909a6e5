// zendral-check: what a run found, stream by stream and picture by picture.
// The session code fills it; the reports (terminal, JUnit, Markdown, HTML,
// --save) only read it.
#ifndef ZENDRAL_CHECK_MODEL_CHECK_RESULT_H
#define ZENDRAL_CHECK_MODEL_CHECK_RESULT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// Sizes of the scratch buffers that hold a name, a path or a one-line
// message on its way into a result, in bytes with the NUL. The results
// themselves hold names, paths and reasons whole, at any length.
#define CHECK_NAME_SIZE 256u
#define CHECK_PATH_SIZE 4096u
#define CHECK_REASON_SIZE 512u

// The outcome of one stream or suite vector.
typedef enum CheckVerdict {
    CHECK_VERDICT_PASS = 0,      // every picture as expected (or none expected)
    CHECK_VERDICT_FAIL = 1,      // a picture, the count or the whole-output hash differs
    CHECK_VERDICT_SKIP = 2,      // cannot be checked here; `reason` says why
    CHECK_VERDICT_ERROR = 3,     // protocol fault, unreadable stream, server gone
    CHECK_VERDICT_TIMEOUT = 4,   // the server stopped answering
    CHECK_VERDICT_UNCHECKED = 5, // ran, but its expectation was not compared; never a pass
} CheckVerdict;
#define CHECK_VERDICT_COUNT 6u

// What --known-failures and --compare-run made of a stream's verdict.
typedef enum CheckGate {
    CHECK_GATE_NONE = 0,
    CHECK_GATE_KNOWN_FAILURE = 1, // listed, and it failed: does not fail the run
    CHECK_GATE_NOW_PASSING = 2,   // listed, and it passed
    CHECK_GATE_AS_BEFORE = 3,     // --regressions-only: fails, but no picture got worse
    CHECK_GATE_REGRESSION = 4,    // --regressions-only: worse than in the saved run
} CheckGate;

// One picture as the server sent it.
typedef struct CheckPicture {
    uint32_t width, height, pitch, interlaced; // the FrameHeader words
    uint32_t nv12_size; // bytes hashed: the packed NV12 picture, framemd5's size column
    char nv12_md5[33];  // framemd5-style hash of the packed NV12 picture
    char bgr_md5[33];   // hash of the client's bitmap rows (bottom-up), pad bytes left out
    uint32_t wait_us;   // QorRequested set to QorAvailable taken, in microseconds
} CheckPicture;

// Median, 99th percentile and maximum of a set of durations, in microseconds;
// all 0 when `count` is 0.
typedef struct CheckTiming {
    uint32_t count;
    uint32_t median_us, p99_us, max_us;
} CheckTiming;

// An image for the report: a packed NV12 picture (width x height luma bytes,
// then (height+1)/2 rows of 2*((width+1)/2) Cb/Cr bytes), owned by the
// result (free()), or all zero when there is none.
typedef struct CheckImage {
    uint32_t width, height;
    uint8_t *nv12;
} CheckImage;

typedef struct CheckStreamResult {
    std::string name;      // the stream's file name, or the suite vector's name
    char *path;            // the stream file as opened, or NULL; owned, at its own length
                           // (check_result_set_path): many streams, no path buffer each
    uint32_t kind;         // a stream kind code
    char coded_format[32]; // the coded format where the pictures were converted, or ""
    CheckVerdict verdict;
    CheckGate gate;              // --known-failures' view of the verdict
    std::string reason;          // one line for FAIL, SKIP, ERROR, TIMEOUT, UNCHECKED
    const char *expectation;     // "compare", "framemd5", "reference", "fluster", "none"
    uint32_t picture_count;      // pictures taken
    CheckPicture *pictures;      // picture_count entries, owned (free())
    uint32_t expected_count;     // pictures the expectation lists; 0 without one
    int64_t first_diff;          // index of the first differing picture, -1 for none
    uint32_t diff_interlaced;    // the Interlaced words of pictures first_diff and
    uint32_t changed_interlaced; // first_changed, kept when the list is let go
    char changed_now_md5[33];    // the NV12 MD5 of picture first_changed, kept so too
    char expected_md5[33];       // at first_diff (or the whole-output hash), else ""
    char got_md5[33];
    double seconds;             // wall time of the stream's session
    CheckTiming unit_timing;    // QorExec to QorDone, per unit sent
    CheckTiming picture_timing; // QorRequested to QorAvailable, per picture
    double pictures_per_second; // picture_count / seconds
    CheckImage got_image;       // the first differing picture as the server sent it
    CheckImage expected_image;  // the same picture from the reference decoder
    int64_t first_changed;      // --compare-run: first picture unlike the saved run's, or -1
    char changed_was_md5[33];   // its NV12 hash in the saved run ("" when it had none)
    CheckImage changed_image;   // that picture as the server sent it now
    uint32_t run_index;         // place in the whole run, all shards (0 first)
    int code;                   // the stream's exit code (CHECK_EXIT_*)
    uint32_t retries;           // runs after the first (a time-out or a lost server)
    uint32_t unwritten;         // its files zendral-check could not write (--png pictures):
                                // the run's exit 2, never the stream's verdict
    char *evidence;             // --protocol: the last signals before the verdict, one a
                                // line, or NULL; owned (free())
} CheckStreamResult;

typedef struct CheckRunResult {
    uint32_t stream_count;
    CheckStreamResult *streams; // owned (check_streams_new, check_streams_free)
    double seconds;             // wall time of the whole run
    std::string suite_name;     // the Fluster suite's name, or ""
    uint32_t picture_count;     // pictures taken in all streams
    CheckTiming unit_timing;    // QorExec to QorDone, every unit of the run
    CheckTiming picture_timing; // QorRequested to QorAvailable, every picture
    double pictures_per_second; // picture_count / seconds
    std::string server_fault;   // the server's objects are not as needed, or ""
    uint32_t whole_count;       // streams of the whole run, all shards
    std::string server_probe;   // what the look at the server's objects found, or ""
    char started[32];           // UTC start of the run, "2026-12-18 23:50:00 UTC"
    std::string command_line;   // the arguments, as given
    int untimed;                // 1: the items are --protocol's cases, not streams: no unit
                                // or picture timing was measured (their signals are their
                                // evidence) and they play no stream file of their own; the
                                // reports leave both out and speak of cases
} CheckRunResult;

// Fills the run's date (now, in UTC) and command line (the arguments joined
// by spaces, each with spaces or quotes in it put in single quotes).
void check_run_describe(CheckRunResult *run, int argc, char *const *argv);

// `count` empty stream results (at least one, so the pointer is never
// NULL), or NULL when memory runs out; check_streams_free gives them back.
// The results hold strings: they are made and freed only through these two.
CheckStreamResult *check_streams_new(uint32_t count);
void check_streams_free(CheckStreamResult *streams);
// Moves `count` results into a new array of `grown` (the rest empty) and
// frees the old one; NULL, with `streams` left as it was, when memory runs out.
CheckStreamResult *check_streams_grow(CheckStreamResult *streams, uint32_t count, uint32_t grown);
// Empties one result in place (its strings too); what it owned beside them
// (path, pictures, images, evidence) is the caller's to free first.
void check_stream_clear(CheckStreamResult *r);
// Sets a result's reason (or another of its strings) to a printf text, whole.
void check_set_text(std::string *to, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Adds a printf text to the end of one, whole.
void check_add_text(std::string *to, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Sets r->path to a copy of `path` (NULL when memory runs out).
void check_result_set_path(CheckStreamResult *r, const char *path);
// r->path, or "" when it has none.
const char *check_result_path(const CheckStreamResult *r);

// The verdict's word in the reports and the --save file: "pass", "fail",
// "skip", "error", "timeout", "unchecked".
const char *check_verdict_name(CheckVerdict verdict);
// The verdict as people read it: the word, but "not checked" for
// CHECK_VERDICT_UNCHECKED.
const char *check_verdict_label(CheckVerdict verdict);
// The gate's words ("known failure", "now passing", "as before",
// "regression"), or "" for CHECK_GATE_NONE.
const char *check_gate_label(CheckGate gate);
// 1 when the stream's expectation was compared (or, with --no-compare, the
// run was all that was asked): pass and fail, and errors and time-outs,
// which fail the run.
int check_verdict_counts_as_checked(CheckVerdict verdict);

// Copies an NV12 picture (`height` luma rows `luma_pitch` apart, (height+1)/2
// chroma rows `chroma_pitch` apart, each 2*((width+1)/2) bytes) into a packed
// CheckImage the caller frees, e.g. the server's first differing picture
// straight from the shared block. Returns 0, or -1 when memory runs out or
// the size is empty (*out is then zero).
int check_image_from_nv12(CheckImage *out, const uint8_t *luma, uint32_t luma_pitch,
                          const uint8_t *chroma, uint32_t chroma_pitch, uint32_t width,
                          uint32_t height);

#endif
