// zendral-check: the command line.
#include "check/check_args.h"

#include "cli/cli_number.h"
#include "wire/shared_block.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

// Longest --kind or extension text looked at, in bytes.
#define CHECK_EXT_MAX 8u

void check_usage(FILE *out) {
    fprintf(out, "usage: zendral-check [options] STREAM...\n"
                 "       zendral-check [options] --fluster-suite FILE.json [--resources DIR]\n"
                 "       zendral-check --probe\n"
                 "Runs each stream as a session of its own, in order, against the running\n"
                 "decoding server (same KOBJ_SESSION), steps through every picture and\n"
                 "compares it with the stream's expectation.\n"
                 "  --kind K              avc, vc1, mpeg1 or mpeg2 for every stream; else from\n"
                 "                        the extension (.264 .h264 .avc .26l .jsv .vc1 .m1v\n"
                 "                        .m2v .mpv)\n"
                 "  --compare FILE        ffmpeg framemd5 output of the stream (one stream only);\n"
                 "                        else STREAM.framemd5 beside the stream, if there is one\n"
                 "  --no-compare          no expectation: list the pictures only\n"
                 "  --reference           expect libavcodec's decoding of the stream (Linux)\n"
                 "  --fluster-suite FILE  run the vectors of a Fluster test-suite JSON file\n"
                 "  --resources DIR       where its vectors are: DIR/<suite>/<vector>/<input>\n"
                 "                        (default: beside the JSON file)\n"
                 "  --junit FILE          JUnit XML report\n"
                 "  --summary FILE.md     Markdown table of the run\n"
                 "  --html DIR            HTML report: DIR/index.html and its pictures\n"
                 "  --save FILE           write every picture's result to FILE\n"
                 "  --compare-run FILE    compare this run with one written by --save\n"
                 "  --regressions-only    with --compare-run: fail only for a stream that got\n"
                 "                        worse than in the saved run\n"
                 "  --known-failures FILE names (one a line, # comments) whose failure does\n"
                 "                        not fail the run; one that passes is \"now passing\"\n"
                 "  --probe               check the server's block and events, then end\n"
                 "  --pictures            one line per picture (the default for one stream)\n"
                 "  --png N[,N...]        write these pictures (0 = first) as PNG files\n"
                 "  --png-dir DIR         where the PNG files go (default .)\n"
                 "  --idle-timeout MS     for a server that answers EndOfStream before its\n"
                 "                        last picture: after that answer, a request left\n"
                 "                        unanswered this long ends the stream (without it\n"
                 "                        the stream ends at EndOfStream's answer)\n"
                 "  --timeout MS          before that, no picture or no answer to a unit for\n"
                 "                        this long is a time-out (default 20000)\n"
                 "  --stop-after N        take N pictures, then stop the session and ask\n"
                 "                        the server to reset, as the client's Reset does\n"
                 "  --max-pictures N      more pictures than N is a fault: the server does\n"
                 "                        not end the stream (default 1000000)\n"
                 "  --quiet               no picture lines, and only the streams that did not\n"
                 "                        pass, then the summary\n"
                 "exit codes: 0 every stream passed, 1 a stream failed, 2 usage or file error,\n"
                 "            3 no server, 4 time-out, 5 another client used the server,\n"
                 "            6 the link to the server broke, 7 nothing was checked\n");
}

// Lower-cases `text` into out[CHECK_EXT_MAX + 1]; 0 when it is too long.
static int check_lower(const char *text, char *out) {
    size_t n = strlen(text);
    if (n > CHECK_EXT_MAX)
        return 0;
    for (size_t i = 0; i <= n; i++)
        out[i] = (char)tolower((unsigned char)text[i]);
    return 1;
}

uint32_t check_kind_of_path(const char *path) {
    static const struct {
        const char *ext;
        uint32_t kind;
    } exts[] = {{"264", STREAM_KIND_AVC},   {"h264", STREAM_KIND_AVC},  {"avc", STREAM_KIND_AVC},
                {"26l", STREAM_KIND_AVC},   {"jsv", STREAM_KIND_AVC},   {"vc1", STREAM_KIND_VC1},
                {"m1v", STREAM_KIND_MPEG1}, {"m2v", STREAM_KIND_MPEG2}, {"mpv", STREAM_KIND_MPEG2}};
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    if (!dot || (slash && slash > dot) || (backslash && backslash > dot))
        return CHECK_KIND_NONE;
    char ext[CHECK_EXT_MAX + 1];
    if (!check_lower(dot + 1, ext))
        return CHECK_KIND_NONE;
    for (const auto &e : exts)
        if (strcmp(ext, e.ext) == 0)
            return e.kind;
    return CHECK_KIND_NONE;
}

static int check_number(const char *option, const char *text, uint32_t max, uint32_t *out) {
    return cli_parse_u32("zendral-check", option, text, max, out);
}

static int check_kind_arg(const char *text, uint32_t *kind) {
    static const char *const names[STREAM_KIND_COUNT][3] = {
        {"avc", "h264", "0"}, {"vc1", "vc-1", "1"}, {"mpeg1", "mp1", "2"}, {"mpeg2", "mp2", "3"}};
    char lower[CHECK_EXT_MAX + 1];
    if (text && check_lower(text, lower))
        for (uint32_t k = 0; k < STREAM_KIND_COUNT; k++)
            for (const char *name : names[k])
                if (strcmp(lower, name) == 0) {
                    *kind = k;
                    return 0;
                }
    fprintf(stderr, "zendral-check: --kind takes avc, vc1, mpeg1 or mpeg2, not %s\n",
            text ? text : "nothing");
    return -1;
}

static int check_png_list(const char *text, CheckOptions *o) {
    if (!text) {
        fprintf(stderr, "zendral-check: --png needs picture numbers\n");
        return -1;
    }
    for (const char *item = text;; item++) {
        const char *comma = strchr(item, ',');
        char number[16];
        size_t n = comma ? (size_t)(comma - item) : strlen(item);
        if (o->png_count == CHECK_MAX_PNG) {
            fprintf(stderr, "zendral-check: --png takes at most %u pictures\n", CHECK_MAX_PNG);
            return -1;
        }
        snprintf(number, sizeof number, "%.*s", (int)(n < sizeof number ? n : sizeof number - 1),
                 item);
        if (n >= sizeof number ||
            check_number("--png", number, 0xFFFFFFFEu, &o->png_index[o->png_count]) != 0)
            return -1;
        o->png_count++;
        if (!comma)
            return 0;
        item = comma;
    }
}

// Options without a value. 1 when `a` was one of them.
static int check_flag(const char *a, CheckOptions *o) {
    static const struct {
        const char *name;
        size_t offset;
    } flags[] = {{"--quiet", offsetof(CheckOptions, quiet)},
                 {"--no-compare", offsetof(CheckOptions, no_compare)},
                 {"--reference", offsetof(CheckOptions, reference)},
                 {"--probe", offsetof(CheckOptions, probe_only)},
                 {"--pictures", offsetof(CheckOptions, list_pictures)},
                 {"--regressions-only", offsetof(CheckOptions, regressions_only)}};
    for (const auto &f : flags)
        if (strcmp(a, f.name) == 0) {
            *(int *)((char *)o + f.offset) = 1;
            return 1;
        }
    return 0;
}

// Options that take a path. 1 when `a` was one of them.
static int check_path_option(const char *a, const char *value, CheckOptions *o, int *bad) {
    static const struct {
        const char *name;
        size_t offset;
    } paths[] = {{"--png-dir", offsetof(CheckOptions, png_dir)},
                 {"--compare", offsetof(CheckOptions, compare_path)},
                 {"--fluster-suite", offsetof(CheckOptions, suite_path)},
                 {"--resources", offsetof(CheckOptions, resources_dir)},
                 {"--save", offsetof(CheckOptions, save_path)},
                 {"--compare-run", offsetof(CheckOptions, compare_run_path)},
                 {"--known-failures", offsetof(CheckOptions, known_failures_path)},
                 {"--junit", offsetof(CheckOptions, junit_path)},
                 {"--summary", offsetof(CheckOptions, summary_path)},
                 {"--html", offsetof(CheckOptions, html_dir)}};
    for (const auto &p : paths)
        if (strcmp(a, p.name) == 0) {
            if (!value || !*value) {
                fprintf(stderr, "zendral-check: %s needs a path\n", a);
                *bad = 1;
            } else {
                *(const char **)((char *)o + p.offset) = value;
            }
            return 1;
        }
    return 0;
}

// Options that take a number or a list. 1 when `a` was one of them.
static int check_value_option(const char *a, const char *value, CheckOptions *o, int *bad) {
    if (strcmp(a, "--kind") == 0) {
        *bad = check_kind_arg(value, &o->kind) != 0;
    } else if (strcmp(a, "--png") == 0) {
        *bad = check_png_list(value, o) != 0;
    } else if (strcmp(a, "--idle-timeout") == 0) {
        *bad = check_number(a, value, 3600000u, &o->idle_timeout_ms) != 0;
        o->idle_rule = 1;
    } else if (strcmp(a, "--timeout") == 0) {
        *bad = check_number(a, value, 3600000u, &o->timeout_ms) != 0;
    } else if (strcmp(a, "--stop-after") == 0) {
        *bad = check_number(a, value, 0xFFFFFFFEu, &o->stop_after) != 0;
        if (!*bad && o->stop_after == 0) {
            fprintf(stderr, "zendral-check: --stop-after takes 1 or more\n");
            *bad = 1;
        }
    } else if (strcmp(a, "--max-pictures") == 0) {
        *bad = check_number(a, value, 0xFFFFFFFEu, &o->max_pictures) != 0;
    } else {
        return check_path_option(a, value, o, bad);
    }
    return 1;
}

// Gives every stream its kind: --kind, else the extension. Names the first
// stream whose kind cannot be told.
static int check_stream_kinds(CheckOptions *o) {
    for (uint32_t i = 0; i < o->stream_count; i++) {
        CheckStreamArg *s = &o->streams[i];
        s->kind = o->kind != CHECK_KIND_NONE ? o->kind : check_kind_of_path(s->path);
        if (s->kind == CHECK_KIND_NONE) {
            fprintf(stderr,
                    "zendral-check: %s: the stream kind cannot be told from its name; give "
                    "--kind avc|vc1|mpeg1|mpeg2 (or name it .264 .h264 .avc .26l .jsv .vc1 .m1v "
                    ".m2v .mpv)\n",
                    s->path);
            return -1;
        }
    }
    return 0;
}

// What no single option can say: streams and modes that do not go together.
static int check_combinations(const CheckOptions *o) {
    const char *why = NULL;
    if (o->probe_only && (o->stream_count > 0 || o->suite_path))
        why = "--probe takes no streams";
    else if (!o->probe_only && o->stream_count == 0 && !o->suite_path)
        why = "no stream given";
    else if (o->suite_path && o->stream_count > 0)
        why = "--fluster-suite takes no further streams";
    else if (o->compare_path && (o->stream_count != 1 || o->suite_path))
        why = "--compare takes exactly one stream";
    else if (o->compare_path && (o->no_compare || o->reference))
        why = "--compare goes with neither --no-compare nor --reference";
    else if (o->reference && o->suite_path)
        // A vector's expectation is its whole-output MD5; where it differs,
        // the reference decoder (when built in) locates the picture anyway.
        why = "--reference goes not with --fluster-suite: a vector is checked against the "
              "suite's MD5, and a differing one is compared picture by picture with the "
              "reference decoder where there is one";
    else if (o->regressions_only && !o->compare_run_path)
        why = "--regressions-only goes with --compare-run";
    else if (o->resources_dir && !o->suite_path)
        why = "--resources goes with --fluster-suite";
    if (why)
        fprintf(stderr, "zendral-check: %s\n", why);
    return why ? -1 : 0;
}

static void check_defaults(CheckOptions *o, int argc) {
    memset(o, 0, sizeof *o);
    o->kind = CHECK_KIND_NONE;
    o->idle_timeout_ms = 2000;
    o->timeout_ms = 20000;
    o->png_dir = ".";
    o->max_pictures = 1000000;
    o->list_pictures = -1;
    o->streams = (CheckStreamArg *)calloc((size_t)argc + 1, sizeof *o->streams);
}

int check_parse_args(int argc, char **argv, CheckOptions *o) {
    check_defaults(o, argc);
    if (!o->streams) {
        fprintf(stderr, "zendral-check: calloc: out of memory\n");
        return CHECK_EXIT_USAGE;
    }
    int only_streams = 0; // after "--"
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : NULL;
        int bad = 0;
        if (only_streams || a[0] != '-' || a[1] == '\0') {
            o->streams[o->stream_count++].path = a;
        } else if (strcmp(a, "--") == 0) {
            only_streams = 1;
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            check_usage(stdout);
            return CHECK_EXIT_OK;
        } else if (check_flag(a, o)) {
        } else if (check_value_option(a, next, o, &bad)) {
            i++;
        } else {
            fprintf(stderr, "zendral-check: unknown option %s\n", a);
            bad = 1;
        }
        if (bad) {
            check_usage(stderr);
            return CHECK_EXIT_USAGE;
        }
    }
    if (check_combinations(o) != 0) {
        check_usage(stderr);
        return CHECK_EXIT_USAGE;
    }
    if (check_stream_kinds(o) != 0)
        return CHECK_EXIT_USAGE;
    if (o->list_pictures < 0)
        o->list_pictures = o->stream_count == 1 && !o->suite_path;
    if (o->quiet)
        o->list_pictures = 0;
    return -1;
}
