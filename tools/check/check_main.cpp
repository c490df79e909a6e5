// zendral-check: command line.
#include "tools/check/check.h"

#include "link/shared_block.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns the command line into one CheckOptions record and hands it to check_run, whose return
// value becomes the process exit code. main sets the defaults first and then walks argv once, so a
// repeated option overrides the earlier one, except that --png lists add up. The helpers print
// their own message and return -1; main answers a bad argument with the usage text on stderr and
// CHECK_EXIT_USAGE, before a session starts. The path strings in the record point into argv or at
// literals, not at copies.
static void check_usage(FILE *out) {
    fprintf(out, "usage: zendral-check --kind avc|vc1|mpeg1|mpeg2 [options] STREAM\n"
                 "Runs one stream session against the running decoding server (same\n"
                 "KOBJ_SESSION), steps through every picture and prints one line per\n"
                 "picture: index width height pitch interlaced nv12-md5 bgr-md5.\n"
                 "  --png N[,N...]        write these pictures (0 = first) as PNG files\n"
                 "  --png-dir DIR         where the PNG files go (default .)\n"
                 "  --compare FILE        ffmpeg framemd5 output of the same stream; every\n"
                 "                        picture's NV12 size and MD5 must match it\n"
                 "  --idle-timeout MS     after EndOfStream was answered, a picture request\n"
                 "                        unanswered this long ends the stream (default 2000)\n"
                 "  --timeout MS          before that, no picture for this long is a\n"
                 "                        time-out (default 20000)\n"
                 "  --stop-after N        take N pictures, then stop the session and ask\n"
                 "                        the server to reset, as the client's Reset does\n"
                 "  --max-pictures N      more pictures than N is a fault: the server does\n"
                 "                        not end the stream (default 1000000)\n"
                 "  --quiet               print the summary only\n"
                 "exit codes: 0 ok, 1 protocol fault or mismatch, 2 usage or file error,\n"
                 "            3 no server, 4 time-out\n");
}

// Takes decimal digits only, up to and including max, and writes *out only on success, so a
// refused value leaves the target as it was. The first character is tested because strtoull itself
// would skip blanks and accept a sign, turning -1 into a huge value.
static int check_number(const char *option, const char *text, uint32_t max, uint32_t *out) {
    if (!text || *text < '0' || *text > '9') {
        fprintf(stderr, "zendral-check: %s needs a number\n", option);
        return -1;
    }
    // strtoull does not clear errno when it succeeds, so an older error would otherwise look like
    // an overflow below.
    errno = 0;
    char *end = NULL;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) {
        fprintf(stderr, "zendral-check: bad number for %s: %s\n", option, text);
        return -1;
    }
    *out = (uint32_t)v;
    return 0;
}

static int check_kind(const char *text, uint32_t *kind) {
    // The row number is the kind value handed back, so the rows must stay in the order of the
    // stream kinds: vc-1 is found in row 1 and gives 1. Matching is exact, including case.
    static const char *const names[STREAM_KIND_COUNT][3] = {
        {"avc", "h264", "0"}, {"vc1", "vc-1", "1"}, {"mpeg1", "mp1", "2"}, {"mpeg2", "mp2", "3"}};
    for (uint32_t k = 0; k < STREAM_KIND_COUNT; k++)
        for (const char *name : names[k])
            if (text && strcmp(text, name) == 0) {
                *kind = k;
                return 0;
            }
    fprintf(stderr, "zendral-check: --kind takes avc, vc1, mpeg1 or mpeg2, not %s\n",
            text ? text : "nothing");
    return -1;
}

// Appends to png_index, so --png 0,2 --png 5 leaves three entries. strtok_r skips empty items, so
// 0,,5 gives just 0 and 5.
static int check_png_list(const char *text, CheckOptions *o) {
    if (!text) {
        fprintf(stderr, "zendral-check: --png needs picture numbers\n");
        return -1;
    }
    // strtok_r writes terminators into its input, so it gets a copy and argv stays intact.
    char list[1024];
    snprintf(list, sizeof list, "%s", text);
    for (char *save = NULL, *item = strtok_r(list, ",", &save); item;
         item = strtok_r(NULL, ",", &save)) {
        if (o->png_count == CHECK_MAX_PNG) {
            fprintf(stderr, "zendral-check: --png takes at most %u pictures\n", CHECK_MAX_PNG);
            return -1;
        }
        if (check_number("--png", item, 0xFFFFFFFEu, &o->png_index[o->png_count]) != 0)
            return -1;
        o->png_count++;
    }
    return 0;
}

int main(int argc, char **argv) {
    CheckOptions o;
    memset(&o, 0, sizeof o);
    // check_kind stores only values below STREAM_KIND_COUNT; if this one is still there after the
    // loop, --kind was not given.
    o.stream_kind = 0xFFFFFFFFu;
    o.idle_timeout_ms = 2000;
    o.timeout_ms = 20000;
    o.png_dir = ".";
    o.max_pictures = 1000000;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // NULL when the option is the last argument. The helpers refuse that themselves; --png-dir
        // and --compare test it in their condition and otherwise fall through to the
        // unknown-option branch.
        const char *next = i + 1 < argc ? argv[i + 1] : NULL;
        int bad = 0;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            check_usage(stdout);
            return CHECK_EXIT_OK;
        } else if (strcmp(a, "--kind") == 0) {
            bad = check_kind(next, &o.stream_kind);
            i++;
        } else if (strcmp(a, "--png") == 0) {
            bad = check_png_list(next, &o);
            i++;
        } else if (strcmp(a, "--png-dir") == 0 && next) {
            o.png_dir = next;
            i++;
        } else if (strcmp(a, "--compare") == 0 && next) {
            o.compare_path = next;
            i++;
        } else if (strcmp(a, "--idle-timeout") == 0) {
            bad = check_number(a, next, 3600000u, &o.idle_timeout_ms);
            i++;
        } else if (strcmp(a, "--timeout") == 0) {
            bad = check_number(a, next, 3600000u, &o.timeout_ms);
            i++;
        } else if (strcmp(a, "--stop-after") == 0) {
            // Zero is refused because check_run takes stop_after 0 to mean that no early stop was
            // asked for.
            bad = check_number(a, next, 0xFFFFFFFEu, &o.stop_after) != 0 || o.stop_after == 0;
            if (bad && o.stop_after == 0)
                fprintf(stderr, "zendral-check: --stop-after takes 1 or more\n");
            i++;
        } else if (strcmp(a, "--max-pictures") == 0) {
            bad = check_number(a, next, 0xFFFFFFFEu, &o.max_pictures);
            i++;
        } else if (strcmp(a, "--quiet") == 0) {
            o.quiet = 1;
        } else if (a[0] == '-' && a[1] != '\0') {
            fprintf(stderr, "zendral-check: unknown option %s\n", a);
            bad = 1;
        } else if (o.stream_path) {
            fprintf(stderr, "zendral-check: one stream only (%s and %s)\n", o.stream_path, a);
            bad = 1;
        } else {
            o.stream_path = a;
        }
        if (bad) {
            check_usage(stderr);
            return CHECK_EXIT_USAGE;
        }
    }
    if (!o.stream_path || o.stream_kind >= STREAM_KIND_COUNT) {
        fprintf(stderr, "zendral-check: %s\n",
                !o.stream_path ? "no stream given" : "no --kind given");
        check_usage(stderr);
        return CHECK_EXIT_USAGE;
    }
    return check_run(&o);
}
