// The server's options as one table: each names its kind and where its
// value goes in ServerCommandLine.
#include "server/options.h"

#include "cli/cli_number.h"
#include "wire/shared_block.h"
#include "server/sources/backend_synth.h"
#ifdef ZENDRAL_HAVE_AV
#include "server/sources/backend_av.h"
#endif

#include <stddef.h>
#include <string.h>

static const char kProgram[] = "zendral-server";

#ifdef ZENDRAL_HAVE_AV
static const ServerBackend *const kDefaultBackend = &server_backend_av;
#else
static const ServerBackend *const kDefaultBackend = &server_backend_synth;
#endif

typedef enum ServerOptionKind {
    OPTION_HELP,    // prints the option list; the server does not start
    OPTION_FLAG,    // sets an int to 1
    OPTION_TEXT,    // the next argument as it is (a const char *)
    OPTION_NUMBER,  // the next argument as a decimal number (a uint64_t or uint32_t)
    OPTION_BACKEND, // the next argument names a picture source
} ServerOptionKind;

typedef struct ServerOption {
    const char *name;
    ServerOptionKind kind;
    size_t field;      // offset of the value in ServerCommandLine
    size_t size;       // OPTION_NUMBER: bytes of the value (4 or 8)
    uint64_t min, max; // OPTION_NUMBER: accepted values
    const char *unit;  // OPTION_NUMBER: when set, a refusal also names the range
} ServerOption;

#define LINE_FIELD(member) offsetof(ServerCommandLine, member)
#define LINE_SIZE(member) sizeof(((ServerCommandLine *)0)->member)

static const ServerOption kOptions[] = {
    {"--help", OPTION_HELP, 0, 0, 0, 0, NULL},
    {"-h", OPTION_HELP, 0, 0, 0, 0, NULL},
    {"--backend", OPTION_BACKEND, LINE_FIELD(options.backend), 0, 0, 0, NULL},
    {"--width", OPTION_NUMBER, LINE_FIELD(width), LINE_SIZE(width), 0, 65536, NULL},
    {"--height", OPTION_NUMBER, LINE_FIELD(height), LINE_SIZE(height), 0, 65536, NULL},
    {"--pitch", OPTION_NUMBER, LINE_FIELD(pitch), LINE_SIZE(pitch), 0, 65536, NULL},
    {"--interlaced", OPTION_FLAG, LINE_FIELD(interlaced), 0, 0, 0, NULL},
    {"--record", OPTION_TEXT, LINE_FIELD(options.record_path), 0, 0, 0, NULL},
    {"--framemd5", OPTION_TEXT, LINE_FIELD(options.framemd5_path), 0, 0, 0, NULL},
    {"--ack-delay-ms", OPTION_NUMBER, LINE_FIELD(options.ack_delay_ms),
     LINE_SIZE(options.ack_delay_ms), 0, 600000, NULL},
    {"--no-ack", OPTION_FLAG, LINE_FIELD(options.no_ack), 0, 0, 0, NULL},
    {"--no-done", OPTION_FLAG, LINE_FIELD(options.no_done), 0, 0, 0, NULL},
    {"--no-picture", OPTION_FLAG, LINE_FIELD(options.no_picture), 0, 0, 0, NULL},
    {"--short-block", OPTION_NUMBER, LINE_FIELD(options.block_size), LINE_SIZE(options.block_size),
     1, SHARED_BLOCK_SIZE - 1, "bytes"},
};

static_assert(sizeof(ServerOptions::ack_delay_ms) == 4 && sizeof(ServerOptions::block_size) == 8,
              "number options are stored as uint32_t or uint64_t");

void server_usage(FILE *out) {
    fprintf(out,
            "usage: zendral-server [options]\n"
            "  --backend synth|av    picture source (default: %s)\n"
            "  --width N --height N  synthetic picture size (default 640 x 480)\n"
            "  --pitch N             bytes per row (default: the width)\n"
            "  --interlaced          mark synthetic pictures interlaced\n"
            "  --record FILE         write the record of every event to FILE\n"
            "  --framemd5 FILE       write ffmpeg-style framemd5 lines of every picture sent\n"
            "  --ack-delay-ms N      acknowledge reset requests N ms late\n"
            "  --no-ack              never acknowledge a reset request\n"
            "  --no-done             never answer a command with QorDone\n"
            "  --no-picture          never answer a picture request\n"
            "  --short-block BYTES   make the block only BYTES long\n",
            kDefaultBackend->name);
}

static const ServerOption *find_option(const char *name) {
    for (const ServerOption &opt : kOptions)
        if (strcmp(opt.name, name) == 0)
            return &opt;
    return NULL;
}

static int take_number(const ServerOption *opt, const char *text, void *at) {
    uint64_t v = 0;
    if (cli_parse_u64(kProgram, opt->name, text, opt->max, &v) != 0 || v < opt->min) {
        if (opt->unit != NULL)
            fprintf(stderr, "%s: %s takes %llu .. %llu %s\n", kProgram, opt->name,
                    (unsigned long long)opt->min, (unsigned long long)opt->max, opt->unit);
        return -1;
    }
    if (opt->size == sizeof(uint32_t)) {
        uint32_t narrow = (uint32_t)v; // max fits: checked against the table's limit
        memcpy(at, &narrow, sizeof narrow);
    } else {
        memcpy(at, &v, sizeof v);
    }
    return 0;
}

static int take_backend(const char *name, const ServerBackend **backend) {
    if (strcmp(name, "synth") == 0) {
        *backend = &server_backend_synth;
        return 0;
    }
#ifdef ZENDRAL_HAVE_AV
    if (strcmp(name, "av") == 0) {
        *backend = &server_backend_av;
        return 0;
    }
#endif
    fprintf(stderr, "%s: unknown backend %s\n", kProgram, name);
    return -1;
}

// Applies argv[*i] (and its value, argv[*i + 1]); moves *i past what it took.
static int apply_option(ServerCommandLine *line, int argc, char **argv, int *i) {
    const char *next = *i + 1 < argc ? argv[*i + 1] : NULL;
    const ServerOption *opt = find_option(argv[*i]);
    // A text option without its text is not that option.
    if (opt != NULL && (opt->kind == OPTION_TEXT || opt->kind == OPTION_BACKEND) && !next)
        opt = NULL;
    if (opt == NULL) {
        fprintf(stderr, "%s: unknown option %s\n", kProgram, argv[*i]);
        server_usage(stderr);
        return SERVER_CLI_BAD;
    }
    char *at = (char *)line + opt->field;
    switch (opt->kind) {
    case OPTION_HELP:
        server_usage(stdout);
        return SERVER_CLI_HELP;
    case OPTION_FLAG:
        *(int *)(void *)at = 1;
        return SERVER_CLI_RUN;
    case OPTION_TEXT:
        *(const char **)(void *)at = next;
        break;
    case OPTION_NUMBER:
        if (take_number(opt, next, at) != 0)
            return SERVER_CLI_BAD;
        break;
    case OPTION_BACKEND:
        if (take_backend(next, (const ServerBackend **)(void *)at) != 0)
            return SERVER_CLI_BAD;
        break;
    }
    (*i)++;
    return SERVER_CLI_RUN;
}

int server_parse_command_line(int argc, char **argv, ServerCommandLine *line) {
    memset(line, 0, sizeof *line);
    line->options.backend = kDefaultBackend;
    line->options.block_size = SHARED_BLOCK_SIZE;
    line->width = 640;
    line->height = 480;
    for (int i = 1; i < argc; i++) {
        int rc = apply_option(line, argc, argv, &i);
        if (rc != SERVER_CLI_RUN)
            return rc;
    }
    if (line->pitch == 0)
        line->pitch = line->width;
    return SERVER_CLI_RUN;
}
