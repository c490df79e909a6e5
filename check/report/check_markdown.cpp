// The Markdown summary of a run.
#include "check/report/check_markdown.h"

#include "check/model/check_text.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

// The result cell: Fluster's marks with the word beside them, so the table
// reads the same where emoji do not show.
static const char *md_mark(CheckVerdict verdict) {
    // The switch has no default: a verdict outside the enum falls through to the return after it,
    // so the cell still gets text.
    switch (verdict) {
    case CHECK_VERDICT_PASS:
        return "✔️ pass";
    case CHECK_VERDICT_FAIL:
        return "❌ fail";
    case CHECK_VERDICT_SKIP:
        return "➖ skip";
    case CHECK_VERDICT_TIMEOUT:
        return "⌛ timeout";
    case CHECK_VERDICT_ERROR:
        return "☠ error";
    case CHECK_VERDICT_UNCHECKED:
        return "❔ not checked";
    }
    return "☠ error";
}

// Walks the streams twice, because the totals stand above the tests and must be known before the
// first test row is printed. With 10 streams, 7 passed and 2 that do not count as checked, the
// total cell reads 7/8.
static void md_results(FILE *out, const CheckRunResult *run) {
    uint32_t passed = 0, skipped = 0;
    for (uint32_t i = 0; i < run->stream_count; i++) {
        passed += run->streams[i].verdict == CHECK_VERDICT_PASS;
        skipped += !check_verdict_counts_as_checked(run->streams[i].verdict);
    }
    fprintf(out, "|Test|Kind|Result|\n|-|-|-|\n");
    // Skipped tests are not counted as checked, as in Fluster.
    fprintf(out, "|TOTAL||%" PRIu32 "/%" PRIu32 "|\n", passed, run->stream_count - skipped);
    fprintf(out, "|TOTAL TIME||%.3f s|\n|-|-|-|\n", run->seconds);
    for (uint32_t i = 0; i < run->stream_count; i++) {
        const CheckStreamResult *st = &run->streams[i];
        // A table row must stay on one line and keep its three cells, so the name goes through
        // check_put_markdown instead of being printed raw.
        fputc('|', out);
        check_put_markdown(out, st->name);
        fprintf(out, "|%s|%s", check_kind_name(st->kind), md_mark(st->verdict));
        if (st->gate != CHECK_GATE_NONE)
            fprintf(out, " (%s)", check_gate_label(st->gate));
        if (st->retries > 0) // --retries: the result of a later run
            fprintf(out, " (retried %" PRIu32 " time%s)", st->retries, st->retries == 1 ? "" : "s");
        fprintf(out, "|\n");
    }
    // The leading line break leaves an empty line, which ends the table; without it this sentence
    // would be read as one more row.
    if (skipped > 0)
        fprintf(out, "\n%" PRIu32 " skipped or not checked (not counted in the total).\n", skipped);
}

// Prints one row per stream whatever its verdict, in the same order as the results table.
// check_markdown_write leaves the section out for a run marked untimed.
static void md_figures(FILE *out, const CheckRunResult *run) {
    fprintf(out, "\n### Figures\n\nUnit: `QorExec` to `QorDone`; picture: `QorRequested` to "
                 "`QorAvailable`; in microseconds (median / 99th percentile / maximum).\n\n");
    fprintf(out, "|Test|Pictures|Expected|Time (s)|Pictures/s|Unit median/p99/max|"
                 "Picture median/p99/max|\n|-|-|-|-|-|-|-|\n");
    for (uint32_t i = 0; i < run->stream_count; i++) {
        const CheckStreamResult *st = &run->streams[i];
        const CheckTiming *u = &st->unit_timing, *p = &st->picture_timing;
        fputc('|', out);
        check_put_markdown(out, st->name);
        fprintf(out,
                "|%" PRIu32 "|%" PRIu32 "|%.3f|%.1f|%" PRIu32 " / %" PRIu32 " / %" PRIu32
                "|%" PRIu32 " / %" PRIu32 " / %" PRIu32 "|\n",
                st->picture_count, st->expected_count, st->seconds, st->pictures_per_second,
                u->median_us, u->p99_us, u->max_us, p->median_us, p->p99_us, p->max_us);
    }
}

// `text`'s lines as an indented code block inside a list item.
static void md_code_block(FILE *out, const char *text) {
    // The empty line is needed: in Markdown an indented block cannot interrupt a paragraph, so the
    // evidence would otherwise flow into the reason's text.
    fputc('\n', out);
    for (const char *at = text; *at;) {
        const char *end = strchr(at, '\n');
        const int n = end ? (int)(end - at) : (int)strlen(at);
        // Two of the six spaces keep the line inside the list item, the other four make it code.
        fprintf(out, "      %.*s\n", n, at);
        // Steps over the line break only if there was one. For "ab\ncd" the steps are 3 and 2, the
        // second landing on the terminator that ends the loop.
        at += n + (end != NULL);
    }
    fputc('\n', out);
}

// Lists every verdict other than a pass, so skipped and unchecked streams appear here too. The
// heading is printed with the first such stream; a run that passed whole gets no section.
static void md_problems(FILE *out, const CheckRunResult *run) {
    int header = 0;
    for (uint32_t i = 0; i < run->stream_count; i++) {
        const CheckStreamResult *st = &run->streams[i];
        if (st->verdict == CHECK_VERDICT_PASS)
            continue;
        if (!header) {
            fprintf(out, "\n### Not passed\n\n");
            header = 1;
        }
        // The string is held in a local because `line` points into it until the end of this pass.
        const std::string text = check_outcome_text(st);
        const char *line = text.c_str();
        fprintf(out, "- **");
        check_put_markdown(out, st->name);
        fprintf(out, "** (%s): ", check_verdict_label(st->verdict));
        check_put_markdown(out, line[0] ? line : "no reason given");
        fputc('\n', out);
        if (st->evidence) // --protocol: the last signals before the verdict
            md_code_block(out, st->evidence);
    }
}

int check_markdown_write(FILE *out, const char *dir, CheckRunResult *run, char *why,
                         size_t why_size) {
    (void)dir, (void)why, (void)why_size;
    fprintf(out, "## Test suite: ");
    check_put_markdown(out, run->suite_name[0] ? run->suite_name.c_str() : "zendral-check");
    fprintf(out, "\n\n");
    md_results(out, run);
    if (!run->untimed)
        md_figures(out, run);
    md_problems(out, run);
    return 0;
}
