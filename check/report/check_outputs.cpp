// zendral-check: the report files of a run, one row per option.
#include "check/report/check_outputs.h"

#include "check/report/check_html.h"
#include "check/report/check_junit.h"
#include "check/report/check_markdown.h"
#include "check/report/check_report.h"
#include "check/model/check_text.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

// One report: its option, the file it writes inside the option's path when
// that is a folder, and its writer.
typedef struct CheckOutputRow {
    const char *option;
    const char *file_in_dir;
    int (*write)(FILE *out, const char *dir, CheckRunResult *run, char *why, size_t why_size);
} CheckOutputRow;

// In CheckOutputKind's order.
static const CheckOutputRow check_output_rows[CHECK_OUTPUT_COUNT] = {
    {"--junit", NULL, check_junit_write},
    {"--summary", NULL, check_markdown_write},
    {"--html", "index.html", check_html_write},
};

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

int check_outputs_open(const CheckReportPaths *where, CheckOutputs *outs) {
    memset(outs, 0, sizeof *outs);
    char why[CHECK_REASON_SIZE];
    for (uint32_t i = 0; i < CHECK_OUTPUT_COUNT; i++) {
        const CheckOutputRow *row = &check_output_rows[i];
        const char *path = where->paths[i];
        if (!path)
            continue;
        outs->given[i] = path;
        if (check_output_open_row(row, path, &outs->files[i], outs->paths[i], why, sizeof why) !=
            0) {
            check_print_stderr("%s: %s\n", row->option, why);
            check_outputs_abandon(outs);
            return CHECK_EXIT_USAGE;
        }
    }
    return CHECK_EXIT_OK;
}

// Writes one open row's report and closes its file. 0, or -1 with `why` set.
static int check_output_finish_row(const CheckOutputRow *row, FILE *file, const char *given,
                                   const char *file_path, CheckRunResult *run, char *why,
                                   size_t why_size) {
    if (row->write(file, given, run, why, why_size) != 0) {
        fclose(file);
        return -1;
    }
    return check_report_close(file, file_path, why, why_size);
}

int check_output_write(CheckOutputKind kind, const char *path, CheckRunResult *run, char *why,
                       size_t why_size) {
    const CheckOutputRow *row = &check_output_rows[kind];
    FILE *file = NULL;
    char file_path[CHECK_PATH_SIZE];
    if (check_output_open_row(row, path, &file, file_path, why, why_size) != 0)
        return -1;
    return check_output_finish_row(row, file, path, file_path, run, why, why_size);
}

int check_outputs_write(CheckOutputs *outs, CheckRunResult *run) {
    int code = CHECK_EXIT_OK;
    for (uint32_t i = 0; i < CHECK_OUTPUT_COUNT; i++) {
        const CheckOutputRow *row = &check_output_rows[i];
        FILE *file = outs->files[i];
        if (!file)
            continue;
        outs->files[i] = NULL;
        char why[CHECK_REASON_SIZE];
        const int failed = check_output_finish_row(row, file, outs->given[i], outs->paths[i], run,
                                                   why, sizeof why) != 0;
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
