// The HTML report: one page, its style inline, a Content-Security-Policy
// that allows no script and no fetch beyond the PNG files beside it. Every
// name and reason goes through the XML escape; file names are made of
// stream numbers only, whatever the streams are called.
#include "check/report/check_html.h"

#include "check/report/check_html_images.h"
#include "check/report/check_png.h"
#include "check/report/check_report_text.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/stat.h>
#endif

// Small pictures are shown enlarged (whole multiples, up to this) so that
// single-pixel differences can be seen.
#define HTML_MAX_ZOOM 4u
// Width a picture is enlarged towards, in CSS pixels.
#define HTML_SHOWN_WIDTH 352u

static const char html_style[] =
    "body{font-family:system-ui,sans-serif;margin:1.5em;color:#1b1f24;background:#fff}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:2em}"
    "table{border-collapse:collapse;font-size:.9em}"
    "th,td{border:1px solid #c8ccd1;padding:.3em .6em;text-align:left;vertical-align:top}"
    "th{background:#eef0f3}td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:"
    "nowrap}"
    ".v{font-weight:600;border-radius:.3em;padding:.1em .5em;color:#fff}"
    ".pass{background:#1a7f37}.fail{background:#cf222e}.skip{background:#6e7781}"
    ".error{background:#8250df}.timeout{background:#bc4c00}.unchecked{background:#9a6700}"
    ".totals span{margin-right:1em}.why{color:#57606a;font-size:.9em}"
    "td.why{overflow-wrap:anywhere;max-width:30em}td.k{white-space:nowrap}"
    ".pictures{display:flex;flex-wrap:wrap;gap:1em}figure{margin:0}"
    "figure img{image-rendering:pixelated;border:1px solid #c8ccd1;display:block}"
    "figcaption{font-size:.85em;color:#57606a;margin-top:.3em}code{font-size:.95em}";

int check_html_make_dir(const char *dir, char *why, size_t why_size) {
#ifdef _WIN32
    int made = _mkdir(dir);
#else
    int made = mkdir(dir, 0777);
#endif
    if (made != 0 && errno != EEXIST) {
        snprintf(why, why_size, "mkdir(%s): %s", dir, strerror(errno));
        return -1;
    }
    return 0;
}

static void html_head(FILE *out, const CheckRunResult *run) {
    const char *title = run->suite_name[0] ? run->suite_name : "streams";
    fprintf(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                 "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                 "img-src 'self' file:; style-src 'unsafe-inline'\">\n<title>zendral-check: ");
    check_put_xml(out, title);
    fprintf(out, "</title>\n<style>%s</style>\n</head>\n<body>\n<h1>zendral-check: ", html_style);
    check_put_xml(out, title);
    fprintf(out, "</h1>\n");
}

static void html_totals(FILE *out, const CheckRunResult *run) {
    uint32_t count[CHECK_VERDICT_COUNT] = {0};
    for (uint32_t i = 0; i < run->stream_count; i++)
        if ((uint32_t)run->streams[i].verdict < CHECK_VERDICT_COUNT)
            count[run->streams[i].verdict]++;
    fprintf(out, "<p class=\"totals\">");
    for (uint32_t v = 0; v < CHECK_VERDICT_COUNT; v++) {
        const char *name = check_verdict_name((CheckVerdict)v);
        fprintf(out, "<span><span class=\"v %s\">%" PRIu32 "</span> %s</span>", name, count[v],
                check_verdict_label((CheckVerdict)v));
    }
    fprintf(out, "<span>%" PRIu32 " streams in %.3f s</span></p>\n", run->stream_count,
            run->seconds);
}

static void html_timing_cell(FILE *out, const CheckTiming *t) {
    fprintf(out, "<td class=\"n\">%" PRIu32 " / %" PRIu32 " / %" PRIu32 "</td>", t->median_us,
            t->p99_us, t->max_us);
}

static void html_row(FILE *out, uint32_t i, const CheckStreamResult *st, int has_pictures) {
    const char *verdict = check_verdict_name(st->verdict);
    const char *label = check_verdict_label(st->verdict);
    fprintf(out, "<tr><td class=\"n\">%" PRIu32 "</td><td>", i + 1);
    if (has_pictures)
        fprintf(out, "<a href=\"#s%" PRIu32 "\">", i + 1);
    check_put_xml(out, st->name);
    fprintf(out, "%s</td><td class=\"k\">%s</td><td><span class=\"v %s\">%s</span></td>",
            has_pictures ? "</a>" : "", check_kind_name(st->kind), verdict, label);
    fprintf(out,
            "<td class=\"n\">%" PRIu32 "</td><td class=\"n\">%" PRIu32
            "</td><td class=\"n\">%.3f</td><td class=\"n\">%.1f</td>",
            st->picture_count, st->expected_count, st->seconds, st->pictures_per_second);
    html_timing_cell(out, &st->unit_timing);
    html_timing_cell(out, &st->picture_timing);
    fprintf(out, "<td>");
    check_put_xml(out, st->expectation ? st->expectation : "none");
    char line[2 * CHECK_REASON_SIZE];
    check_outcome_text(st, line, sizeof line);
    fprintf(out, "</td><td class=\"why\">");
    check_put_xml(out, line);
    fprintf(out, "</td></tr>\n");
}

static void html_table(FILE *out, const CheckRunResult *run, const int *has_pictures) {
    fprintf(out, "<table>\n<thead><tr><th>#</th><th>Stream</th><th>Kind</th><th>Result</th>"
                 "<th>Pictures</th><th>Expected</th><th>Time (s)</th><th>Pictures/s</th>"
                 "<th>Unit &#181;s<br>median / p99 / max</th>"
                 "<th>Picture &#181;s<br>median / p99 / max</th><th>Expectation</th>"
                 "<th>Outcome</th></tr></thead>\n<tbody>\n");
    for (uint32_t i = 0; i < run->stream_count; i++)
        html_row(out, i, &run->streams[i], has_pictures[i]);
    fprintf(out, "</tbody>\n</table>\n<p class=\"why\">Unit: <code>QorExec</code> to "
                 "<code>QorDone</code>; picture: <code>QorRequested</code> to "
                 "<code>QorAvailable</code>.</p>\n");
}

static void html_figure(FILE *out, const char *file, const HtmlBitmap *b, const char *caption) {
    uint32_t zoom = b->width > 0 ? HTML_SHOWN_WIDTH / b->width : 1;
    zoom = zoom < 1 ? 1 : zoom > HTML_MAX_ZOOM ? HTML_MAX_ZOOM : zoom;
    fprintf(out,
            "<figure><img src=\"%s\" width=\"%" PRIu32 "\" height=\"%" PRIu32 "\" alt=\"%s\">"
            "<figcaption>%s (%" PRIu32 "x%" PRIu32 ")</figcaption></figure>\n",
            file, b->width * zoom, b->height * zoom, caption, caption, b->width, b->height);
}

// Converts one image and writes its PNG. Returns 0, or -1 with the reason
// in `why`; `file` gets the PNG's name inside the report folder.
static int html_picture(const char *dir, uint32_t i, const char *what, const CheckImage *image,
                        uint32_t interlaced, HtmlBitmap *bitmap, char *file, size_t file_size,
                        char *why, size_t why_size) {
    if (html_convert(image, interlaced, bitmap, why, why_size) != 0)
        return -1;
    snprintf(file, file_size, "s%" PRIu32 "-%s.png", i + 1, what);
    char path[CHECK_PATH_SIZE + 64];
    snprintf(path, sizeof path, "%s/%s", dir, file);
    return check_write_png(path, bitmap->bgr, bitmap->width, bitmap->height, bitmap->stride, why,
                           why_size);
}

// The amplified difference of the two pictures, or why there is none.
// Returns 0, or -1 when its PNG file could not be written.
static int html_diff_figure(FILE *out, const char *dir, uint32_t i, const HtmlBitmap *got,
                            const HtmlBitmap *expected, char *why, size_t why_size) {
    HtmlBitmap diff;
    HtmlDiffStats stats;
    if (got->width != expected->width || got->height != expected->height) {
        fprintf(out,
                "<p class=\"why\">The two pictures differ in size (%" PRIu32 "x%" PRIu32
                " and %" PRIu32 "x%" PRIu32 "): no difference image.</p>\n",
                got->width, got->height, expected->width, expected->height);
        return 0;
    }
    if (html_difference(got, expected, &diff, &stats) != 0) {
        fprintf(out, "<p class=\"why\">Out of memory for the difference image.</p>\n");
        return 0;
    }
    char file[64], path[CHECK_PATH_SIZE + 64];
    snprintf(file, sizeof file, "s%" PRIu32 "-diff.png", i + 1);
    snprintf(path, sizeof path, "%s/%s", dir, file);
    int failed =
        check_write_png(path, diff.bgr, diff.width, diff.height, diff.stride, why, why_size) != 0;
    if (!failed) {
        char caption[160];
        snprintf(caption, sizeof caption,
                 "Difference x%u: %" PRIu64 " pixels differ, by up to %" PRIu32 " of 255",
                 CHECK_HTML_DIFF_GAIN, stats.pixels_differing, stats.largest);
        html_figure(out, file, &diff, caption);
    }
    html_bitmap_free(&diff);
    return failed ? -1 : 0;
}

// A line of words in place of a picture; `detail` is escaped.
static void html_note(FILE *out, const char *text, const char *detail) {
    fprintf(out, "<p class=\"why\">%s", text);
    check_put_xml(out, detail);
    fprintf(out, "</p>\n");
}

// The section of one failed stream. Returns 0, or -1 when a PNG file could
// not be written (`why` says which); a picture that cannot be shown is said
// in words instead.
static int html_pictures(FILE *out, const char *dir, uint32_t i, const CheckStreamResult *st,
                         char *why, size_t why_size) {
    const uint32_t interlaced =
        st->pictures && st->first_diff >= 0 && (uint64_t)st->first_diff < st->picture_count
            ? st->pictures[st->first_diff].interlaced
            : 0;
    fprintf(out, "<h2 id=\"s%" PRIu32 "\">", i + 1);
    check_put_xml(out, st->name);
    if (st->first_diff >= 0)
        fprintf(out, ": picture %lld", (long long)st->first_diff);
    fprintf(out, "</h2>\n<div class=\"pictures\">\n");
    // After html_picture fails, a bitmap that is still there was converted:
    // its PNG file could not be written, which ends the report.
    HtmlBitmap got, expected;
    memset(&expected, 0, sizeof expected);
    char got_file[64], expected_file[64], reason[512];
    int have_got = 0, have_expected = 0, failed = 0;
    if (html_picture(dir, i, "got", &st->got_image, interlaced, &got, got_file, sizeof got_file,
                     reason, sizeof reason) == 0) {
        html_figure(out, got_file, &got, "As the server sent it");
        have_got = 1;
    } else if (got.bgr) {
        failed = 1;
    } else {
        html_note(out, "The server's picture cannot be shown: ", reason);
    }
    if (!failed && st->expected_image.nv12) {
        if (html_picture(dir, i, "expected", &st->expected_image, interlaced, &expected,
                         expected_file, sizeof expected_file, reason, sizeof reason) == 0) {
            html_figure(out, expected_file, &expected, "As the expectation has it");
            have_expected = 1;
        } else if (expected.bgr) {
            failed = 1;
        } else {
            html_note(out, "The expected picture cannot be shown: ", reason);
        }
    } else if (!failed) {
        int reference = st->expectation && strcmp(st->expectation, "reference") == 0;
        html_note(out,
                  reference ? "The reference decoder gave no picture at this index."
                            : "The expectation holds hashes only; with --reference the expected "
                              "picture is shown beside it.",
                  "");
    }
    if (!failed && have_got && have_expected)
        failed = html_diff_figure(out, dir, i, &got, &expected, reason, sizeof reason);
    html_bitmap_free(&got);
    html_bitmap_free(&expected);
    fprintf(out, "</div>\n");
    if (failed)
        snprintf(why, why_size, "%s", reason);
    return failed ? -1 : 0;
}

static int html_body(FILE *out, const char *dir, const CheckRunResult *run, char *why,
                     size_t why_size) {
    int *has_pictures = (int *)calloc(run->stream_count + 1u, sizeof(int));
    if (!has_pictures) {
        snprintf(why, why_size, "calloc: out of memory for %" PRIu32 " streams", run->stream_count);
        return -1;
    }
    for (uint32_t i = 0; i < run->stream_count; i++)
        has_pictures[i] = run->streams[i].verdict == CHECK_VERDICT_FAIL &&
                          (run->streams[i].got_image.nv12 || run->streams[i].expected_image.nv12);
    html_totals(out, run);
    html_table(out, run, has_pictures);
    int failed = 0;
    for (uint32_t i = 0; i < run->stream_count && !failed; i++)
        if (has_pictures[i])
            failed = html_pictures(out, dir, i, &run->streams[i], why, why_size) != 0;
    free(has_pictures);
    return failed ? -1 : 0;
}

int check_html_write(FILE *out, const char *dir, CheckRunResult *run, char *why, size_t why_size) {
    html_head(out, run);
    int failed = html_body(out, dir, run, why, why_size);
    fprintf(out, "</body>\n</html>\n");
    return failed ? -1 : 0;
}

int check_write_html(const char *dir, CheckRunResult *run, char *why, size_t why_size) {
    if (check_html_make_dir(dir, why, why_size) != 0)
        return -1;
    char path[CHECK_PATH_SIZE + 16];
    snprintf(path, sizeof path, "%s/index.html", dir);
    FILE *out = check_report_open(path, why, why_size);
    if (!out)
        return -1;
    if (check_html_write(out, dir, run, why, why_size) != 0) {
        fclose(out);
        return -1;
    }
    return check_report_close(out, path, why, why_size);
}
