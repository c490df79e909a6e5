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

#include <string>

// One report: its option, the file it writes inside the option's path when
// that is a folder, whether `-` names standard output, and its writer.
typedef struct CheckOutputRow {
    const char *option;
    const char *file_in_dir;
    int dash;
    int (*write)(FILE *out, const char *dir, CheckRunResult *run, char *why, size_t why_size);
} CheckOutputRow;

// In CheckOutputKind's order.
static const CheckOutputRow check_output_rows[CHECK_OUTPUT_COUNT] = {
    {"--junit", NULL, 1, check_junit_write},
    {"--summary", NULL, 1, check_markdown_write},
    {"--html", "index.html", 0, check_html_write},
};

// Opens a report's file through the one writer of every file zendral-check
// writes (platform/kernel.h's file output). 0 with out->file open, or -1
// with the message in `why`.
static int check_report_open(PlatFileOut *out, const char *path, int dash, char *why,
                             size_t why_size) {
    if (plat_file_out_open(out, path, dash ? PLAT_FILE_OUT_DASH : 0) == PLAT_OK)
        return 0;
    snprintf(why, why_size, "%s", plat_last_error());
    return -1;
}

// Puts the written report in its target's place. 0, or -1 with the message
// in `why` (the target is then as it was).
static int check_report_close(PlatFileOut *out, char *why, size_t why_size) {
    if (plat_file_out_commit(out) == PLAT_OK)
        return 0;
    snprintf(why, why_size, "%s", plat_last_error());
    return -1;
}

// Opens one row's file. 0, or -1 with `why` set.
static int check_output_open_row(const CheckOutputRow *row, const char *path, PlatFileOut *file,
                                 char *why, size_t why_size) {
    if (!row->file_in_dir)
        return check_report_open(file, path, row->dash, why, why_size);
    if (check_html_make_dir(path, why, why_size) != 0)
        return -1;
    const std::string file_path = std::string(path) + "/" + row->file_in_dir;
    return check_report_open(file, file_path.c_str(), 0, why, why_size);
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
        if (check_output_open_row(row, path, &outs->files[i], why, sizeof why) != 0) {
            check_print_stderr("%s: %s\n", row->option, why);
            check_outputs_abandon(outs);
            return CHECK_EXIT_USAGE;
        }
    }
    return CHECK_EXIT_OK;
}

// Writes one open row's report and puts it in place; a report whose writer
// failed is removed, the earlier file stays. 0, or -1 with `why` set.
static int check_output_finish_row(const CheckOutputRow *row, PlatFileOut *file, const char *given,
                                   CheckRunResult *run, char *why, size_t why_size) {
    if (row->write(file->file, given, run, why, why_size) != 0) {
        plat_file_out_abandon(file);
        return -1;
    }
    return check_report_close(file, why, why_size);
}

int check_output_write(CheckOutputKind kind, const char *path, CheckRunResult *run, char *why,
                       size_t why_size) {
    const CheckOutputRow *row = &check_output_rows[kind];
    PlatFileOut file;
    if (check_output_open_row(row, path, &file, why, why_size) != 0)
        return -1;
    return check_output_finish_row(row, &file, path, run, why, why_size);
}

int check_outputs_write(CheckOutputs *outs, CheckRunResult *run) {
    int code = CHECK_EXIT_OK;
    for (uint32_t i = 0; i < CHECK_OUTPUT_COUNT; i++) {
        const CheckOutputRow *row = &check_output_rows[i];
        if (!outs->files[i].file)
            continue;
        char why[CHECK_REASON_SIZE];
        const int failed = check_output_finish_row(row, &outs->files[i], outs->given[i], run, why,
                                                   sizeof why) != 0;
        if (failed) {
            check_print_stderr("%s: %s\n", row->option, why);
            code = CHECK_EXIT_USAGE;
        }
    }
    return code;
}

void check_outputs_abandon(CheckOutputs *outs) {
    for (uint32_t i = 0; i < CHECK_OUTPUT_COUNT; i++)
        plat_file_out_abandon(&outs->files[i]);
}
