// zendral-check: the report files of a run, one row per option.
#include "check/report/check_outputs.h"

#include "check/expect/check_expect.h"
#include "check/report/check_html.h"
#include "check/report/check_junit.h"
#include "check/report/check_markdown.h"
#include "check/report/check_report.h"
#include "check/report/check_report_text.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

// One report: its option, where the options keep its path, the file it
// writes inside that path when the path is a folder, and its writer.
typedef struct CheckOutputRow {
    const char *option;
    size_t path_offset; // of a const char * in CheckOptions
    const char *file_in_dir;
    int (*write)(FILE *out, const char *dir, CheckRunResult *run, char *why, size_t why_size);
} CheckOutputRow;

static const CheckOutputRow check_output_rows[CHECK_OUTPUT_COUNT] = {
    {"--junit", offsetof(CheckOptions, junit_path), NULL, check_junit_write},
    {"--summary", offsetof(CheckOptions, summary_path), NULL, check_markdown_write},
    {"--html", offsetof(CheckOptions, html_dir), "index.html", check_html_write},
};

static const char *check_output_path(const CheckOptions *o, const CheckOutputRow *row) {
    return *(const char *const *)((const char *)o + row->path_offset);
}

// The reference decoder's form of each failed stream's first differing
// picture, for the HTML report.
static void check_reference_images(CheckRunResult *run) {
    for (uint32_t i = 0; i < run->stream_count; i++) {
        CheckStreamResult *r = &run->streams[i];
        if (r->verdict == CHECK_VERDICT_FAIL && r->first_diff >= 0 && r->expectation &&
            strcmp(r->expectation, "reference") == 0 && !r->expected_image.nv12)
            check_expect_reference_image(check_result_path(r), r->kind, (uint32_t)r->first_diff,
                                         &r->expected_image);
    }
}

// Opens one row's file. 0, or -1 with `why` set.
static int check_output_open_row(const CheckOutputRow *row, const char *path, FILE **file,
                                 char *file_path, char *why, size_t why_size) {
    if (row->file_in_dir) {
        if (check_html_make_dir(path, why, why_size) != 0)
            return -1;
        snprintf(file_path, CHECK_PATH_SIZE, "%.4000s/%s", path, row->file_in_dir);
    } else {
        snprintf(file_path, CHECK_PATH_SIZE, "%s", path);
    }
    *file = check_report_open(file_path, why, why_size);
    return *file ? 0 : -1;
}

int check_outputs_open(const CheckOptions *o, CheckOutputs *outs) {
    memset(outs, 0, sizeof *outs);
    char why[CHECK_REASON_SIZE];
    for (uint32_t i = 0; i < CHECK_OUTPUT_COUNT; i++) {
        const CheckOutputRow *row = &check_output_rows[i];
        const char *path = check_output_path(o, row);
        if (!path)
            continue;
        if (check_output_open_row(row, path, &outs->files[i], outs->paths[i], why, sizeof why) !=
            0) {
            check_print_stderr("%s: %s\n", row->option, why);
            check_outputs_abandon(outs);
            return CHECK_EXIT_USAGE;
        }
    }
    return CHECK_EXIT_OK;
}

int check_outputs_write(const CheckOptions *o, CheckOutputs *outs, CheckRunResult *run) {
    int code = CHECK_EXIT_OK;
    if (o->html_dir)
        check_reference_images(run);
    for (uint32_t i = 0; i < CHECK_OUTPUT_COUNT; i++) {
        const CheckOutputRow *row = &check_output_rows[i];
        FILE *file = outs->files[i];
        if (!file)
            continue;
        outs->files[i] = NULL;
        char why[CHECK_REASON_SIZE];
        int failed = row->write(file, check_output_path(o, row), run, why, sizeof why) != 0;
        if (failed)
            fclose(file);
        else
            failed = check_report_close(file, outs->paths[i], why, sizeof why) != 0;
        if (failed) {
            check_print_stderr("%s: %s\n", row->option, why);
            code = CHECK_EXIT_USAGE;
        }
    }
    return code;
}

void check_outputs_abandon(CheckOutputs *outs) {
    for (uint32_t i = 0; i < CHECK_OUTPUT_COUNT; i++)
        if (outs->files[i]) {
            fclose(outs->files[i]);
            outs->files[i] = NULL;
        }
}
