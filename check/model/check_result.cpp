// zendral-check: the words of the reports, and the pictures they keep.
#include "check/model/check_result.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

void check_result_set_path(CheckStreamResult *r, const char *path) {
    const size_t n = strlen(path) + 1;
    free(r->path);
    r->path = (char *)malloc(n);
    if (r->path)
        memcpy(r->path, path, n);
}

const char *check_result_path(const CheckStreamResult *r) {
    return r->path ? r->path : "";
}

const char *check_verdict_name(CheckVerdict verdict) {
    switch (verdict) {
    case CHECK_VERDICT_PASS:
        return "pass";
    case CHECK_VERDICT_FAIL:
        return "fail";
    case CHECK_VERDICT_SKIP:
        return "skip";
    case CHECK_VERDICT_ERROR:
        return "error";
    case CHECK_VERDICT_TIMEOUT:
        return "timeout";
    case CHECK_VERDICT_UNCHECKED:
        return "unchecked";
    }
    return "error";
}

const char *check_verdict_label(CheckVerdict verdict) {
    return verdict == CHECK_VERDICT_UNCHECKED ? "not checked" : check_verdict_name(verdict);
}

const char *check_gate_label(CheckGate gate) {
    switch (gate) {
    case CHECK_GATE_NONE:
        return "";
    case CHECK_GATE_KNOWN_FAILURE:
        return "known failure";
    case CHECK_GATE_NOW_PASSING:
        return "now passing";
    case CHECK_GATE_AS_BEFORE:
        return "as before";
    case CHECK_GATE_REGRESSION:
        return "regression";
    }
    return "";
}

int check_verdict_counts_as_checked(CheckVerdict verdict) {
    return verdict != CHECK_VERDICT_SKIP && verdict != CHECK_VERDICT_UNCHECKED;
}

int check_image_from_nv12(CheckImage *out, const uint8_t *luma, uint32_t luma_pitch,
                          const uint8_t *chroma, uint32_t chroma_pitch, uint32_t width,
                          uint32_t height) {
    memset(out, 0, sizeof *out);
    if (width == 0 || height == 0)
        return -1;
    const size_t chroma_row = 2 * (((size_t)width + 1) / 2), chroma_rows = ((size_t)height + 1) / 2;
    const size_t luma_size = (size_t)width * height;
    uint8_t *nv12 = (uint8_t *)malloc(luma_size + chroma_row * chroma_rows);
    if (!nv12)
        return -1;
    for (uint32_t row = 0; row < height; row++)
        memcpy(nv12 + (size_t)row * width, luma + (size_t)row * luma_pitch, width);
    for (size_t row = 0; row < chroma_rows; row++)
        memcpy(nv12 + luma_size + row * chroma_row, chroma + row * chroma_pitch, chroma_row);
    out->width = width;
    out->height = height;
    out->nv12 = nv12;
    return 0;
}

void check_run_describe(CheckRunResult *run, int argc, char *const *argv) {
    const time_t now = time(NULL);
    struct tm utc;
#ifdef _WIN32
    const int have = gmtime_s(&utc, &now) == 0;
#else
    const int have = gmtime_r(&now, &utc) != NULL;
#endif
    if (!have || strftime(run->started, sizeof run->started, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0)
        run->started[0] = '\0';
    size_t used = 0;
    run->command_line[0] = '\0';
    for (int i = 0; i < argc && used + 1 < sizeof run->command_line; i++) {
        const char *a = i == 0 ? "zendral-check" : argv[i];
        const int quote = a[0] == '\0' || strpbrk(a, " \t'\"\\$`") != NULL;
        int n = snprintf(run->command_line + used, sizeof run->command_line - used,
                         quote ? "%s'%s'" : "%s%s", i ? " " : "", a);
        used = n < 0 ? used : used + (size_t)n;
    }
}
