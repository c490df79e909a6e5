// What a Fluster vector needs before it runs: a stream kind for its codec,
// an output format the NV12 pictures can be compared in, and its input file.
#include "check/fluster/check_fluster.h"

#include "wire/shared_block.h"
#include "wire/stream_kinds.h"
#include "platform/kernel.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

// Maps every value from STREAM_KIND_COUNT upwards to the single none code, so a caller has one
// value to test for and any other result is a valid stream kind.
uint32_t check_fluster_codec_kind(const char *codec) {
    const uint32_t kind = wire_kind_of_suite_codec(codec);
    return kind < STREAM_KIND_COUNT ? kind : 0xFFFFFFFFu;
}

// The checks run from suite to vector: codec, output format, then result. The first that fails
// writes `reason` and returns 0 with *kind untouched, so read *kind only after a 1.
int check_fluster_checkable(const CheckFlusterSuite *suite, const CheckFlusterVector *vector,
                            uint32_t *kind, char *reason, size_t reason_size) {
    const uint32_t codec = wire_kind_of_suite_codec(suite->codec);
    if (codec >= STREAM_KIND_COUNT) {
        snprintf(reason, reason_size, "codec %s: the protocol carries only %s, %s, %s and %s",
                 suite->codec, WireStreamKinds[0].suite_codec, WireStreamKinds[1].suite_codec,
                 WireStreamKinds[2].suite_codec, WireStreamKinds[3].suite_codec);
        return 0;
    }
    if (strcmp(vector->output_format, "yuv420p") != 0) {
        snprintf(reason, reason_size,
                 "output format %s: the server sends 8-bit 4:2:0 NV12, comparable only as yuv420p",
                 vector->output_format);
        return 0;
    }
    // The loop ends at the first character that is no hex digit, the NUL included, so 31 digits,
    // 33 digits or 32 with a tail are all refused.
    size_t n = 0;
    while (isxdigit((unsigned char)vector->result[n]))
        n++;
    if (n != 32 || vector->result[n] != '\0') {
        snprintf(reason, reason_size, "result \"%.64s\" is not an MD5", vector->result);
        return 0;
    }
    *kind = codec;
    return 1;
}

// A name used as one folder: no separator, not "." or "..", not empty.
static int fluster_folder_name_ok(const char *name) {
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strpbrk(name, "/\\:") == NULL;
}

static int fluster_file_exists(const char *path) {
    FILE *f = plat_file_open_read(path);
    if (!f)
        return 0;
    fclose(f);
    return 1;
}

// The folder part of `path` with its last separator ("" when it has none).
static size_t fluster_folder_length(const char *path) {
    // Walks back to just after the last separator: "suites/a.json" gives 7, the length of
    // "suites/", and "a.json" gives 0.
    size_t n = strlen(path);
    while (n > 0 && path[n - 1] != '/' && path[n - 1] != '\\')
        n--;
    return n;
}

int check_fluster_input_path(const char *suite_path, const char *resources_dir,
                             const CheckFlusterSuite *suite, const CheckFlusterVector *vector,
                             char *out, size_t out_size, char *why, size_t why_size) {
    char tried[CHECK_PATH_SIZE] = "";
    if (resources_dir) {
        // Both names come from the suite's JSON and become folders of the path, so they are
        // checked here; `input_file` was already checked when its vector object was parsed. A bad
        // name returns at once, without trying the suite's own folder.
        if (!fluster_folder_name_ok(suite->name) || !fluster_folder_name_ok(vector->name)) {
            snprintf(why, why_size,
                     "suite \"%.64s\" or vector \"%.64s\" is no folder name under %s", suite->name,
                     vector->name, resources_dir);
            return -1;
        }
        int n = snprintf(out, out_size, "%s/%s/%s/%s", resources_dir, suite->name, vector->name,
                         vector->input_file);
        if (n > 0 && (size_t)n < out_size && fluster_file_exists(out))
            return 0;
        // The second attempt overwrites `out`, so the first path is kept for the message; an empty
        // `tried` later means that there was only one attempt.
        snprintf(tried, sizeof tried, "%s", out);
    }
    size_t folder = fluster_folder_length(suite_path);
    // With a folder length of 0 the path is `input_file` alone, relative to the current directory.
    int n = snprintf(out, out_size, "%.*s%s", (int)folder, suite_path, vector->input_file);
    if (n > 0 && (size_t)n < out_size && fluster_file_exists(out))
        return 0;
    if (tried[0])
        snprintf(why, why_size, "input of %s: neither %s nor %s is a readable file", vector->name,
                 tried, out);
    else
        snprintf(why, why_size, "input of %s: %s is not a readable file", vector->name, out);
    return -1;
}
