// zendral-check --fluster-suite: the suite's vectors as the run's streams.
#include "check/run/check_suite.h"

#include "check/fluster/check_fluster.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

static int check_suite_allocate(CheckSuiteRun *s, uint32_t count) {
    const size_t n = count ? count : 1;
    s->inputs = (CheckStreamArg *)calloc(n, sizeof *s->inputs);
    s->paths = (char **)calloc(n, sizeof *s->paths);
    s->names = (char(*)[CHECK_NAME_SIZE])calloc(n, sizeof *s->names);
    s->skipped = (char(*)[CHECK_REASON_SIZE])calloc(n, sizeof *s->skipped);
    s->errors = new (std::nothrow) std::string[n];
    s->results = (char(*)[33])calloc(n, sizeof *s->results);
    s->count = count;
    return s->inputs && s->paths && s->names && s->skipped && s->errors && s->results ? 0 : -1;
}

// Keeps vector i's input path at its own length: a suite of many vectors
// must not cost a whole path buffer each.
static void check_suite_keep_path(CheckSuiteRun *s, uint32_t i, const char *path) {
    const size_t n = strlen(path) + 1;
    s->paths[i] = (char *)malloc(n);
    if (s->paths[i]) {
        memcpy(s->paths[i], path, n);
        s->inputs[i].path = s->paths[i];
    } else if (s->errors[i].empty()) {
        s->errors[i] = "malloc: out of memory for its input path";
    }
}

// One vector: its kind and input, or why it is skipped, or why its input
// cannot be read.
static void check_suite_vector(const CheckOptions *o, const CheckFlusterSuite *suite, uint32_t i,
                               CheckSuiteRun *s) {
    const CheckFlusterVector *v = &suite->vectors[i];
    snprintf(s->names[i], sizeof s->names[i], "%s", v->name);
    s->inputs[i].path = "";
    s->inputs[i].kind = o->kind;
    uint32_t kind = 0;
    // The suite's codec gives the kind even where the vector cannot be
    // checked, so a skipped H.264 vector still says H.264.
    if (s->inputs[i].kind == CHECK_KIND_NONE)
        s->inputs[i].kind = check_fluster_codec_kind(suite->codec);
    if (!check_fluster_checkable(suite, v, &kind, s->skipped[i], sizeof s->skipped[i])) {
        if (!s->skipped[i][0])
            snprintf(s->skipped[i], sizeof s->skipped[i], "cannot be checked here");
        return check_suite_keep_path(s, i, v->input_file);
    }
    snprintf(s->results[i], sizeof s->results[i], "%.32s", v->result);
    char path[CHECK_PATH_SIZE] = "";
    // The message names up to two paths where the input was looked for.
    std::vector<char> why(3 * CHECK_PATH_SIZE + CHECK_REASON_SIZE, '\0');
    check_fluster_input_path(o->suite_path, o->resources_dir, suite, v, path, sizeof path,
                             why.data(), why.size());
    s->errors[i] = why.data();
    check_suite_keep_path(s, i, path);
}

int check_suite_load(const CheckOptions *o, CheckSuiteRun *s, char *why, size_t why_size) {
    memset(s, 0, sizeof *s);
    CheckFlusterSuite suite;
    if (check_fluster_load(o->suite_path, &suite, why, why_size) != 0)
        return -1;
    snprintf(s->name, sizeof s->name, "%s", suite.name);
    int result = check_suite_allocate(s, suite.vector_count);
    if (result != 0)
        snprintf(why, why_size, "calloc: out of memory for %u vectors", suite.vector_count);
    for (uint32_t i = 0; result == 0 && i < suite.vector_count; i++)
        check_suite_vector(o, &suite, i, s);
    check_fluster_free(&suite);
    return result;
}

void check_suite_free(CheckSuiteRun *s) {
    free(s->inputs);
    for (uint32_t i = 0; s->paths && i < s->count; i++)
        free(s->paths[i]);
    free(s->paths);
    free(s->names);
    free(s->skipped);
    delete[] s->errors;
    free(s->results);
    memset(s, 0, sizeof *s);
}
