// zendral-check: the report files of a finished run.
#include "check/report/check_outputs.h"

#include "check/expect/check_expect.h"
#include "check/report/check_html.h"
#include "check/report/check_junit.h"
#include "check/report/check_markdown.h"

#include <stdio.h>
#include <string.h>

// The reference decoder's form of each failed stream's first differing
// picture, for the HTML report.
static void check_reference_images(CheckRunResult *run) {
    for (uint32_t i = 0; i < run->stream_count; i++) {
        CheckStreamResult *r = &run->streams[i];
        if (r->verdict == CHECK_VERDICT_FAIL && r->first_diff >= 0 && r->expectation &&
            strcmp(r->expectation, "reference") == 0 && !r->expected_image.nv12)
            check_expect_reference_image(r->path, r->kind, (uint32_t)r->first_diff,
                                         &r->expected_image);
    }
}

int check_write_outputs(const CheckOptions *o, CheckRunResult *run) {
    char why[CHECK_REASON_SIZE];
    if (o->junit_path && check_write_junit(o->junit_path, run, why, sizeof why) != 0) {
        fprintf(stderr, "zendral-check: --junit: %s\n", why);
        return CHECK_EXIT_USAGE;
    }
    if (o->summary_path && check_write_markdown(o->summary_path, run, why, sizeof why) != 0) {
        fprintf(stderr, "zendral-check: --summary: %s\n", why);
        return CHECK_EXIT_USAGE;
    }
    if (o->html_dir) {
        check_reference_images(run);
        if (check_write_html(o->html_dir, run, why, sizeof why) != 0) {
            fprintf(stderr, "zendral-check: --html: %s\n", why);
            return CHECK_EXIT_USAGE;
        }
    }
    return CHECK_EXIT_OK;
}
