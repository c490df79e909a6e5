// The HTML report: one page, its style inline, a Content-Security-Policy
// that allows no script and no fetch beyond the PNG files beside it. Every
// name and reason goes through the XML escape; file names are made of
// stream numbers only, whatever the streams are called.
//
// Read at a laptop's 1280 px: the run (date, command line, server, timing)
// and the counts first, then what did not pass, each with its pictures side
// by side and scaled to fit, then the table of every stream.
#include "check/report/check_html.h"

#include "platform/kernel.h"

#include "check/report/check_html_images.h"
#include "check/report/check_png.h"
#include "check/model/check_text.h"

#include <ctype.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Small pictures are shown enlarged (whole multiples, up to this) so that
// single-pixel differences can be seen.
#define HTML_MAX_ZOOM 4u
// Width a picture is enlarged towards, in CSS pixels; larger ones are
// scaled down to their share of the row by the style.
#define HTML_SHOWN_WIDTH 352u
// Characters of an MD5 in hex.
#define HTML_MD5_CHARS 32u

static const char html_style[] =
    "body{font-family:system-ui,sans-serif;margin:1.5em;color:#1b1f24;background:#fff}"
    "h1{font-size:1.4em;margin:0 0 .4em}h2{font-size:1.15em;margin-top:1.6em}"
    "h3{font-size:1em;margin:1.4em 0 .4em}"
    "dl.run{display:grid;grid-template-columns:max-content 1fr;gap:.15em 1em;margin:0 0 1em;"
    "font-size:.9em}dl.run dt{color:#57606a}dl.run dd{margin:0}"
    "table{border-collapse:collapse;font-size:.8em;width:100%}"
    "th,td{border:1px solid #c8ccd1;padding:.25em .5em;text-align:left;vertical-align:top}"
    "th{background:#eef0f3}td.n{text-align:right;font-variant-numeric:tabular-nums;"
    "white-space:nowrap}td.k{white-space:nowrap}td.why{min-width:16em}"
    "code{font-family:ui-monospace,monospace;font-size:.95em}"
    "code.h{white-space:nowrap;background:#f3f4f6;padding:0 .2em;border-radius:.2em}"
    ".v{font-weight:600;border-radius:.3em;padding:.1em .5em;color:#fff;white-space:nowrap}"
    ".pass{background:#1a7f37}.fail{background:#cf222e}.skip{background:#6e7781}"
    ".error{background:#8250df}.timeout{background:#bc4c00}.unchecked{background:#9a6700}"
    ".gate{font-size:.85em;border:1px solid #8c959f;border-radius:.3em;padding:0 .4em;"
    "margin-left:.4em;white-space:nowrap}"
    ".totals{display:flex;flex-wrap:wrap;gap:.4em 1.6em;margin:.6em 0}"
    ".totals .v{margin-right:.35em}.why{color:#57606a;font-size:.9em}"
    ".outcome{margin:.3em 0 .6em}"
    ".pictures{display:flex;gap:1em;align-items:flex-start}"
    "figure{margin:0;flex:0 1 auto;min-width:0}"
    "figure img{image-rendering:pixelated;border:1px solid #c8ccd1;display:block;"
    "max-width:100%;height:auto}"
    "figcaption{font-size:.85em;color:#57606a;margin-top:.3em}";

int check_html_make_dir(const char *dir, char *why, size_t why_size) {
    if (plat_dir_out_check(dir, 1) == PLAT_OK)
        return 0;
    snprintf(why, why_size, "%s", plat_last_error());
    return -1;
}

// Escaped text in which every MD5 (32 hex digits standing alone) is a
// monospace piece that does not break.
static void html_put_text(FILE *out, const char *text) {
    char piece[CHECK_REASON_SIZE * 2];
    size_t n = 0;
    for (const char *c = text; *c;) {
        size_t hex = 0;
        while (isxdigit((unsigned char)c[hex]))
            hex++;
        const int alone =
            (c == text || !isalnum((unsigned char)c[-1])) && !isalnum((unsigned char)c[hex]);
        if (hex == HTML_MD5_CHARS && alone) {
            piece[n] = '\0';
            check_put_xml(out, piece);
            n = 0;
            fprintf(out, "<code class=\"h\">%.32s</code>", c);
            c += hex;
            continue;
        }
        const size_t take = hex > 0 ? hex : 1;
        for (size_t i = 0; i < take; i++) {
            if (n + 1 >= sizeof piece) {
                piece[n] = '\0';
                check_put_xml(out, piece);
                n = 0;
            }
            piece[n++] = c[i];
        }
        c += take;
    }
    piece[n] = '\0';
    check_put_xml(out, piece);
}

static void html_head(FILE *out, const CheckRunResult *run) {
    const char *title = run->suite_name[0] ? run->suite_name.c_str() : "streams";
    fprintf(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                 "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                 "img-src 'self' file:; style-src 'unsafe-inline'\">\n<title>zendral-check: ");
    check_put_xml(out, title);
    fprintf(out, "</title>\n<style>%s</style>\n</head>\n<body>\n<h1>zendral-check: ", html_style);
    check_put_xml(out, title);
    fprintf(out, "</h1>\n");
}

// The run itself: when, how it was called, what the server was, how long.
static void html_run(FILE *out, const CheckRunResult *run) {
    fprintf(out, "<dl class=\"run\">\n<dt>Date</dt><dd>");
    check_put_xml(out, run->started[0] ? run->started : "unknown");
    fprintf(out, "</dd>\n<dt>Command line</dt><dd><code>");
    check_put_xml(out, run->command_line[0] ? run->command_line.c_str() : "zendral-check");
    fprintf(out, "</code></dd>\n<dt>Server</dt><dd>");
    check_put_xml(out, run->server_fault[0]   ? run->server_fault.c_str()
                       : run->server_probe[0] ? run->server_probe.c_str()
                                              : "not looked at");
    if (run->untimed) { // --protocol's cases: their signals are the evidence
        fprintf(out, "</dd>\n<dt>Time</dt><dd>%" PRIu32 " case%s in %.3f s</dd>\n</dl>\n",
                run->stream_count, run->stream_count == 1 ? "" : "s", run->seconds);
        return;
    }
    const CheckTiming *u = &run->unit_timing, *p = &run->picture_timing;
    fprintf(out,
            "</dd>\n<dt>Timing</dt><dd>%" PRIu32 " streams in %.3f s; %" PRIu32
            " pictures, %.1f pictures/s; unit <code>QorExec</code> to <code>QorDone</code> "
            "median / p99 / max %" PRIu32 " / %" PRIu32 " / %" PRIu32
            " &#181;s; picture <code>QorRequested</code> to <code>QorAvailable</code> %" PRIu32
            " / %" PRIu32 " / %" PRIu32 " &#181;s</dd>\n</dl>\n",
            run->stream_count, run->seconds, run->picture_count, run->pictures_per_second,
            u->median_us, u->p99_us, u->max_us, p->median_us, p->p99_us, p->max_us);
}

// The counts, each label beside its own badge.
static void html_totals(FILE *out, const CheckRunResult *run) {
    uint32_t count[CHECK_VERDICT_COUNT] = {0}, known = 0, regressions = 0;
    for (uint32_t i = 0; i < run->stream_count; i++) {
        const CheckStreamResult *st = &run->streams[i];
        if ((uint32_t)st->verdict < CHECK_VERDICT_COUNT)
            count[st->verdict]++;
        known += st->gate == CHECK_GATE_KNOWN_FAILURE;
        regressions += st->gate == CHECK_GATE_REGRESSION;
    }
    fprintf(out, "<p class=\"totals\">");
    for (uint32_t v = 0; v < CHECK_VERDICT_COUNT; v++)
        fprintf(out, "<span><span class=\"v %s\">%" PRIu32 "</span>%s</span>",
                check_verdict_name((CheckVerdict)v), count[v],
                check_verdict_label((CheckVerdict)v));
    if (known)
        fprintf(out, "<span>%" PRIu32 " known failure%s</span>", known, known == 1 ? "" : "s");
    if (regressions)
        fprintf(out, "<span>%" PRIu32 " regression%s</span>", regressions,
                regressions == 1 ? "" : "s");
    fprintf(out, "</p>\n");
}

static void html_badge(FILE *out, const CheckStreamResult *st) {
    fprintf(out, "<span class=\"v %s\">%s</span>", check_verdict_name(st->verdict),
            check_verdict_label(st->verdict));
    if (st->gate != CHECK_GATE_NONE)
        fprintf(out, "<span class=\"gate\">%s</span>", check_gate_label(st->gate));
}

static void html_timing_cell(FILE *out, const CheckTiming *t) {
    fprintf(out, "<td class=\"n\">%" PRIu32 " / %" PRIu32 " / %" PRIu32 "</td>", t->median_us,
            t->p99_us, t->max_us);
}

// One stream's row; `timed`: with the server's timing (pictures per
// second, unit and picture waits).
static void html_row(FILE *out, uint32_t i, const CheckStreamResult *st, int listed, int timed) {
    fprintf(out, "<tr><td class=\"n\">%" PRIu32 "</td><td>", i + 1);
    if (listed)
        fprintf(out, "<a href=\"#s%" PRIu32 "\">", i + 1);
    check_put_xml(out, st->name);
    fprintf(out, "%s</td><td class=\"k\">%s", listed ? "</a>" : "", check_kind_name(st->kind));
    if (st->coded_format[0]) {
        fprintf(out, "<br><span class=\"why\">");
        check_put_xml(out, st->coded_format);
        fprintf(out, "</span>");
    }
    fprintf(out, "</td><td>");
    html_badge(out, st);
    fprintf(out, "</td><td class=\"n\">%" PRIu32 "</td>", st->picture_count);
    // A suite vector expects one hash of the whole output, not a count.
    if (st->expected_count > 0)
        fprintf(out, "<td class=\"n\">%" PRIu32 "</td>", st->expected_count);
    else
        fprintf(out, "<td class=\"n\" title=\"no picture list\">&#8211;</td>");
    fprintf(out, "<td class=\"n\">%.3f</td>", st->seconds);
    if (timed) {
        fprintf(out, "<td class=\"n\">%.1f</td>", st->pictures_per_second);
        html_timing_cell(out, &st->unit_timing);
        html_timing_cell(out, &st->picture_timing);
    }
    fprintf(out, "<td>");
    check_put_xml(out, st->expectation ? st->expectation : "none");
    const std::string text = check_outcome_text(st);
    const char *line = text.c_str();
    fprintf(out, "</td><td class=\"why\">");
    html_put_text(out, line);
    fprintf(out, "</td></tr>\n");
}

static void html_table(FILE *out, const CheckRunResult *run, const int *listed) {
    const int timed = !run->untimed;
    fprintf(out,
            "<h2>Every %s</h2>\n<table>\n<thead><tr><th>#</th><th>%s</th>"
            "<th>Kind</th><th>Result</th><th>Pictures</th><th>Expected</th>"
            "<th>Time (s)</th>",
            timed ? "stream" : "case", timed ? "Stream" : "Case");
    if (timed)
        fprintf(out, "<th>Pictures/s</th><th>Unit &#181;s<br>median / p99 / max</th>"
                     "<th>Picture &#181;s<br>median / p99 / max</th>");
    fprintf(out, "<th>Expectation</th><th>Outcome</th></tr></thead>\n<tbody>\n");
    for (uint32_t i = 0; i < run->stream_count; i++)
        html_row(out, i, &run->streams[i], listed[i], timed);
    fprintf(out, "</tbody>\n</table>\n");
    if (timed)
        fprintf(out, "<p class=\"why\">Unit: <code>QorExec</code> to "
                     "<code>QorDone</code>; picture: <code>QorRequested</code> to "
                     "<code>QorAvailable</code>.</p>\n");
}

// One picture, a link to its full-size PNG; `caption` is escaped.
static void html_figure(FILE *out, const char *file, const HtmlBitmap *b, const char *caption) {
    uint32_t zoom = b->width > 0 ? HTML_SHOWN_WIDTH / b->width : 1;
    zoom = zoom < 1 ? 1 : zoom > HTML_MAX_ZOOM ? HTML_MAX_ZOOM : zoom;
    fprintf(out,
            "<figure><a href=\"%s\"><img src=\"%s\" width=\"%" PRIu32 "\" height=\"%" PRIu32
            "\" alt=\"\"></a><figcaption>",
            file, file, b->width * zoom, b->height * zoom);
    html_put_text(out, caption);
    fprintf(out, " (%" PRIu32 "x%" PRIu32 ")</figcaption></figure>\n", b->width, b->height);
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

// One picture of a stream's section, or the words why it cannot be shown.
// Returns 1 when it is shown, 0 when said in words, -1 when its PNG file
// could not be written (`why` set).
static int html_shown(FILE *out, const char *dir, uint32_t i, const char *what,
                      const CheckImage *image, uint32_t interlaced, const char *caption,
                      const char *unshown, HtmlBitmap *bitmap, char *why, size_t why_size) {
    char file[64], reason[512];
    memset(bitmap, 0, sizeof *bitmap);
    if (html_picture(dir, i, what, image, interlaced, bitmap, file, sizeof file, reason,
                     sizeof reason) == 0) {
        html_figure(out, file, bitmap, caption);
        return 1;
    }
    // A bitmap that is still there was converted: its file could not be
    // written, which ends the report.
    if (bitmap->bgr) {
        snprintf(why, why_size, "%s", reason);
        return -1;
    }
    html_note(out, unshown, reason);
    return 0;
}

static uint32_t html_interlaced(const CheckStreamResult *st, int64_t index) {
    if (st->pictures && index >= 0 && (uint64_t)index < st->picture_count)
        return st->pictures[index].interlaced;
    // The picture list is let go after the stream; these two are kept.
    return index >= 0 && index == st->first_diff      ? st->diff_interlaced
           : index >= 0 && index == st->first_changed ? st->changed_interlaced
                                                      : 0;
}

// What the server sent, what was expected, and their difference. Returns
// 0, or -1 when a PNG file could not be written.
static int html_failed_pictures(FILE *out, const char *dir, uint32_t i, const CheckStreamResult *st,
                                char *why, size_t why_size) {
    const uint32_t interlaced = html_interlaced(st, st->first_diff);
    const int reference = st->expectation && (strcmp(st->expectation, "reference") == 0 ||
                                              strcmp(st->expectation, "fluster") == 0);
    char caption[96];
    snprintf(caption, sizeof caption, "Picture %lld as the server sent it",
             (long long)st->first_diff);
    HtmlBitmap got, expected;
    memset(&expected, 0, sizeof expected);
    int have_got = html_shown(out, dir, i, "got", &st->got_image, interlaced, caption,
                              "The server's picture cannot be shown: ", &got, why, why_size);
    int have_expected = 0;
    if (have_got >= 0 && st->expected_image.nv12)
        have_expected =
            html_shown(out, dir, i, "expected", &st->expected_image, interlaced,
                       reference ? "As the reference decoder has it" : "As the expectation has it",
                       "The expected picture cannot be shown: ", &expected, why, why_size);
    else if (have_got >= 0)
        html_note(out,
                  reference ? "The reference decoder gave no picture at this index."
                            : "The expectation holds hashes only; with --reference the expected "
                              "picture is shown beside it.",
                  "");
    int failed = have_got < 0 || have_expected < 0;
    if (!failed && have_got > 0 && have_expected > 0)
        failed = html_diff_figure(out, dir, i, &got, &expected, why, why_size) != 0;
    html_bitmap_free(&got);
    html_bitmap_free(&expected);
    return failed ? -1 : 0;
}

// --compare-run: the first picture that changed since the saved run, with
// both hashes. Returns 0, or -1 when its PNG file could not be written.
static int html_changed_picture(FILE *out, const char *dir, uint32_t i, const CheckStreamResult *st,
                                char *why, size_t why_size) {
    char caption[200];
    const uint32_t j = (uint32_t)st->first_changed;
    snprintf(caption, sizeof caption, "Picture %" PRIu32 " now: NV12 MD5 %s, was %s", j,
             st->pictures && j < st->picture_count ? st->pictures[j].nv12_md5
             : st->changed_now_md5[0]              ? st->changed_now_md5
                                                   : "(none)",
             st->changed_was_md5[0] ? st->changed_was_md5 : "(no such picture)");
    HtmlBitmap now;
    int shown = html_shown(out, dir, i, "changed", &st->changed_image,
                           html_interlaced(st, st->first_changed), caption,
                           "The changed picture cannot be shown: ", &now, why, why_size);
    html_bitmap_free(&now);
    return shown < 0 ? -1 : 0;
}

// Whether a stream gets a section in the list of what did not pass.
static int html_listed(const CheckStreamResult *st) {
    return st->verdict == CHECK_VERDICT_FAIL || st->verdict == CHECK_VERDICT_ERROR ||
           st->verdict == CHECK_VERDICT_TIMEOUT || st->gate == CHECK_GATE_REGRESSION ||
           (st->first_changed >= 0 && st->changed_image.nv12);
}

// The section of one stream that did not pass. Returns 0, or -1 when a PNG
// file could not be written (`why` says which).
static int html_section(FILE *out, const char *dir, uint32_t i, const CheckStreamResult *st,
                        char *why, size_t why_size) {
    fprintf(out, "<h3 id=\"s%" PRIu32 "\">", i + 1);
    check_put_xml(out, st->name);
    fprintf(out, " ");
    html_badge(out, st);
    const std::string text = check_outcome_text(st);
    const char *line = text.c_str();
    fprintf(out, "</h3>\n<p class=\"outcome\">");
    html_put_text(out, line[0] ? line : "no reason given");
    fprintf(out, "</p>\n");
    if (st->evidence) { // --protocol: the last signals before the verdict
        fprintf(out, "<p>The last signals exchanged:</p>\n<pre class=\"evidence\">");
        check_put_xml(out, st->evidence);
        fprintf(out, "</pre>\n");
    }
    int failed = 0;
    if (st->verdict == CHECK_VERDICT_FAIL && (st->got_image.nv12 || st->expected_image.nv12)) {
        fprintf(out, "<div class=\"pictures\">\n");
        failed = html_failed_pictures(out, dir, i, st, why, why_size) != 0;
        fprintf(out, "</div>\n");
    }
    if (!failed && st->first_changed >= 0 && st->changed_image.nv12) {
        fprintf(out, "<p class=\"why\">Changed since the saved run:</p>\n<div "
                     "class=\"pictures\">\n");
        failed = html_changed_picture(out, dir, i, st, why, why_size) != 0;
        fprintf(out, "</div>\n");
    }
    return failed ? -1 : 0;
}

static int html_body(FILE *out, const char *dir, const CheckRunResult *run, char *why,
                     size_t why_size) {
    int *listed = (int *)calloc(run->stream_count + 1u, sizeof(int));
    if (!listed) {
        snprintf(why, why_size, "calloc: out of memory for %" PRIu32 " streams", run->stream_count);
        return -1;
    }
    uint32_t count = 0;
    for (uint32_t i = 0; i < run->stream_count; i++)
        count += listed[i] = html_listed(&run->streams[i]);
    html_run(out, run);
    html_totals(out, run);
    fprintf(out, "<h2>Failures and changes (%" PRIu32 ")</h2>\n", count);
    if (count == 0)
        fprintf(out, "<p>Every %s that was checked passed.</p>\n",
                run->untimed ? "case" : "stream");
    int failed = 0;
    for (uint32_t i = 0; i < run->stream_count && !failed; i++)
        if (listed[i])
            failed = html_section(out, dir, i, &run->streams[i], why, why_size) != 0;
    html_table(out, run, listed);
    free(listed);
    return failed ? -1 : 0;
}

int check_html_write(FILE *out, const char *dir, CheckRunResult *run, char *why, size_t why_size) {
    html_head(out, run);
    int failed = html_body(out, dir, run, why, why_size);
    fprintf(out, "</body>\n</html>\n");
    return failed ? -1 : 0;
}
