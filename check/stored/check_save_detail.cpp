// zendral-check --save: a stream's place, code, reason and figures.
#include "check/stored/check_save_detail.h"

#include "check/model/check_exit.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// The words an expectation may be; a saved word maps back to its constant.
static const char *const CheckExpectationWords[] = {"compare", "framemd5", "reference", "fluster",
                                                    "none"};

// Returns the table's own constant, not the argument: check_read_detail passes a local buffer,
// while r->expectation keeps a pointer. A word that is not in the table becomes "none" and does
// not refuse the line.
static const char *check_expectation_word(const char *word) {
    for (const char *w : CheckExpectationWords)
        if (strcmp(w, word) == 0)
            return w;
    return "none";
}

// `text` on one line: line ends become '?'.
static void check_put_line(FILE *f, const char *key, const char *text) {
    fprintf(f, "%s ", key);
    // check_rest stops at the first '\r' or '\n', so one left in the text would cut it short and
    // make the remainder a line of its own.
    for (const char *c = text; *c; c++)
        fputc(*c == '\n' || *c == '\r' ? '?' : *c, f);
    fputc('\n', f);
}

void check_save_write_run(FILE *f, const CheckRunResult *run) {
    // No line end yet: check_put_line with an empty key adds the space, the name and the line
    // feed.
    fprintf(f, "run %u", run->whole_count);
    check_put_line(f, "", run->suite_name.c_str());
}

void check_save_write_detail(FILE *f, const CheckStreamResult *r) {
    const CheckTiming *u = &r->unit_timing, *p = &r->picture_timing;
    // Field order and count must match the sscanf in check_read_detail. An empty MD5 is written as
    // "-" because "%s" skips blanks, and an empty field would shift those after it.
    fprintf(f, "detail %u %d %u %u %lld %s %s %.6f %u %u %u %u %u %u %u %u %s %u\n", r->run_index,
            r->code, r->retries, r->expected_count, (long long)r->first_diff,
            r->expected_md5[0] ? r->expected_md5 : "-", r->got_md5[0] ? r->got_md5 : "-",
            r->seconds, u->count, u->median_us, u->p99_us, u->max_us, p->count, p->median_us,
            p->p99_us, p->max_us, r->expectation ? r->expectation : "none", r->unwritten);
    if (r->reason[0])
        check_put_line(f, "reason", r->reason.c_str());
    check_put_line(f, "path", check_result_path(r));
}

static void check_copy_md5(char out[33], const char *text) {
    snprintf(out, 33, "%s", strcmp(text, "-") == 0 ? "" : text);
}

// The count of files not written after the expectation: absent (a file of
// an earlier zendral-check) it is 0. 0, or -1 when something else follows.
static int check_read_unwritten(const char *rest, uint32_t *unwritten) {
    *unwritten = 0;
    rest += strspn(rest, " ");
    if (rest[strspn(rest, "\r\n")] == '\0')
        return 0;
    // strtoul would take a sign, and "-1" would wrap to a huge count.
    if (*rest < '0' || *rest > '9')
        return -1;
    char *end = NULL;
    // Overflow shows in errno where unsigned long has 32 bits, and in the UINT32_MAX test where it
    // has 64. Anything but line ends after the digits, as in "5 6", is refused.
    errno = 0;
    const unsigned long n = strtoul(rest, &end, 10);
    if (errno != 0 || n > UINT32_MAX || end[strspn(end, "\r\n")] != '\0')
        return -1;
    *unwritten = (uint32_t)n;
    return 0;
}

static int check_read_detail(const char *line, CheckStreamResult *r) {
    unsigned index = 0, retries = 0, expected = 0;
    uint32_t unwritten = 0;
    int code = 0, at = 0;
    long long first = 0;
    char want[40] = "", got[40] = "", expectation[16] = "";
    CheckTiming u, p;
    memset(&u, 0, sizeof u);
    memset(&p, 0, sizeof p);
    double seconds = 0;
    // "%n" is not counted in the 17, and `at` is used only once all 17 have matched. The isfinite
    // test is needed because NaN compares false with both bounds and would pass them.
    if (sscanf(line, "detail %u %d %u %u %lld %39s %39s %lf %u %u %u %u %u %u %u %u %15s%n", &index,
               &code, &retries, &expected, &first, want, got, &seconds, &u.count, &u.median_us,
               &u.p99_us, &u.max_us, &p.count, &p.median_us, &p.p99_us, &p.max_us, expectation,
               &at) != 17 ||
        check_read_unwritten(line + at, &unwritten) != 0 || code < 0 ||
        code > CHECK_EXIT_INTERNAL || first < -1 || !isfinite(seconds) || seconds < 0 ||
        seconds > CHECK_SAVE_MAX_SECONDS)
        return -1;
    // r is touched only from here on, so a refused line leaves it as it was.
    r->run_index = index;
    r->code = code;
    r->retries = retries;
    r->expected_count = expected;
    r->first_diff = first;
    check_copy_md5(r->expected_md5, want);
    check_copy_md5(r->got_md5, got);
    r->seconds = seconds;
    r->unit_timing = u;
    r->picture_timing = p;
    // Derived, not saved, so r->picture_count must be set before this line is read: 300 pictures
    // in 2.5 seconds give 120. Zero seconds give 0 in place of a division by zero.
    r->pictures_per_second = seconds > 0 ? r->picture_count / seconds : 0;
    r->expectation = check_expectation_word(expectation);
    r->unwritten = unwritten;
    // This becomes the result of check_save_read_detail, where 0 would mean another kind of line.
    return 1;
}

// The text after "key " without its line end.
static void check_rest(const char *line, size_t key, std::string *out) {
    out->assign(line + key, strcspn(line + key, "\r\n"));
}

int check_save_read_detail(const char *line, CheckStreamResult *r, CheckRunResult *run,
                           int *detailed) {
    if (strncmp(line, "run ", 4) == 0) {
        unsigned n = 0;
        int at = 0;
        // A run line after a stream has begun is malformed. The space before "%n" skips the blanks
        // ahead of the name.
        if (r || sscanf(line, "run %u %n", &n, &at) != 1 || at == 0)
            return -1;
        run->whole_count = n;
        check_rest(line, (size_t)at, &run->suite_name);
        return 1;
    }
    // The space belongs to each key, so "paths x" is another kind of line and gives 0.
    const int detail = strncmp(line, "detail ", 7) == 0, reason = strncmp(line, "reason ", 7) == 0,
              path = strncmp(line, "path ", 5) == 0;
    if (!detail && !reason && !path)
        return 0;
    if (!r)
        return -1;
    if (detail) {
        *detailed = 1;
        return check_read_detail(line, r);
    }
    if (reason)
        check_rest(line, 7, &r->reason);
    else {
        std::string path;
        check_rest(line, 5, &path);
        check_result_set_path(r, path.c_str());
    }
    return 1;
}
