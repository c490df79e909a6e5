// The server's options as one table: each row names the option, where its
// value goes in ServerCommandLine, its range and its help.
#include "server/options.h"

#include "cli/cli_options.h"
#include "server/sources/backend.h"
#include "server/sources/backend_synth.h"
#include "wire/shared_block.h"
#ifdef ZENDRAL_HAVE_AV
#include "server/sources/backend_av.h"
#endif

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Turns the argument vector into a filled ServerCommandLine, from which main and server_run then
// work. server_parse_command_line writes the defaults first and hands the struct to cli_parse with
// the option table; a row either describes a member for the parser to fill or names a callback
// here that checks the text and stores the result itself. A pitch left at zero is settled after
// the parse, once the width is final. main copies the geometry and thread count on into the source
// setup.
static const char kProgram[] = "zendral-server";

#ifdef ZENDRAL_HAVE_AV
// Has to agree with SERVER_BACKEND_DEFAULT below: this pointer selects the source, the string is
// what the table states as the default.
static const ServerBackend *const kDefaultBackend = &server_backend_av;
#define SERVER_BACKEND_DEFAULT "av"
#define SERVER_BACKEND_HELP                                                                        \
    "the picture source: av decodes the units with libavcodec, synth draws numbered pictures"
#else
static const ServerBackend *const kDefaultBackend = &server_backend_synth;
#define SERVER_BACKEND_DEFAULT "synth"
#define SERVER_BACKEND_HELP                                                                        \
    "the picture source: synth draws numbered pictures (this build has no av)"
#endif

// Matches the name exactly and stores the backend's address in the options. An unknown name gives
// -1 and leaves the default in place; a build without ZENDRAL_HAVE_AV treats "av" as unknown too.
static int take_backend(const CliOption *option, const char *name, void *target) {
    (void)option;
    const ServerBackend **backend = &((ServerCommandLine *)target)->options.backend;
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

// --threads N (1 to 64) or auto (a thread per processor, at most 16).
static int take_threads(const CliOption *option, const char *value, void *target) {
    uint64_t *threads = &((ServerCommandLine *)target)->threads;
    if (strcmp(value, "auto") == 0) {
        *threads = SERVER_THREADS_AUTO;
        return 0;
    }
    char *end = NULL;
    // strtoul reports overflow through errno but does not clear it on success, so an old error
    // would refuse a good number.
    errno = 0;
    const unsigned long n = strtoul(value, &end, 10);
    // The first-digit test is needed because strtoul itself skips blanks and takes a sign: " 8",
    // "+8" and "-1" stop here, as does an empty value. The end test refuses "8x", and the range
    // refuses "0" and "65".
    if (value[0] >= '0' && value[0] <= '9' && end && *end == '\0' && errno == 0 && n >= 1 &&
        n <= SERVER_MAX_THREADS) {
        *threads = n;
        return 0;
    }
    fprintf(stderr, "%s: %s takes auto or a number from 1 to %u\n", kProgram, option->name,
            SERVER_MAX_THREADS);
    return -1;
}

#define AT(member) CLI_AT(ServerCommandLine, member)
#define SIZE(member) CLI_SIZE(ServerCommandLine, member)
// These macros fill consecutive columns of a row by position. NUMBER and TEXT stop before the
// value name and default, which the row then gives; FLAG and ANSWER fill those two with NULL, so
// their rows go straight on to the help text.
#define NUMBER(member, lo, hi) CLI_NUMBER, 0, AT(member), SIZE(member), lo, hi
#define FLAG(member) CLI_FLAG, 0, AT(member), 0, 0, 0, NULL, NULL
#define TEXT(member) CLI_TEXT, 0, AT(member), 0, 0, 0
#define ANSWER(kind) kind, 0, 0, 0, 0, 0, NULL, NULL

// Custom rows leave the member columns at 0, since their callbacks take the target as the whole
// ServerCommandLine. Two ranges carry meaning for the loop: --vary-picture starts at 1 because 0
// means off there, and --short-block ends one byte below the full size, so a size given here
// leaves full_block at 0.
static const CliOption kOptions[] = {
    {"--backend", NULL, CLI_CUSTOM, 0, 0, 0, 0, 0, "NAME", SERVER_BACKEND_DEFAULT,
     SERVER_BACKEND_HELP, take_backend},
    {"--width", NULL, NUMBER(width, 2, 65536), "N", "640",
     "width of the synthetic pictures in pixels, even", NULL},
    {"--height", NULL, NUMBER(height, 2, 65536), "N", "480",
     "height of the synthetic pictures in rows, even", NULL},
    {"--pitch", NULL, NUMBER(pitch, 0, 65536), "N", NULL,
     "bytes per row of the synthetic pictures; 0, the default: the width", NULL},
    {"--interlaced", NULL, FLAG(interlaced), "mark the synthetic pictures interlaced", NULL},
    {"--still", NULL, FLAG(still),
     "hand out one prepared synthetic picture for every request, at next to no cost", NULL},
    {"--threads", NULL, CLI_CUSTOM, 0, 0, 0, 0, 0, "N|auto", "1",
     "libavcodec's frame and slice threads, 1 to 64, or auto: one per processor, at most 16; "
     "damaged streams are concealed differently by thread count",
     take_threads},
    {"--record", NULL, TEXT(options.record_path), "FILE", NULL,
     "write the record of every event to FILE", NULL},
    {"--framemd5", NULL, TEXT(options.framemd5_path), "FILE", NULL,
     "write ffmpeg-style framemd5 lines of every picture sent to FILE", NULL},
    {"--ack-delay-ms", NULL, NUMBER(options.ack_delay_ms, 0, 600000), "MS", NULL,
     "acknowledge reset requests MS milliseconds late", NULL},
    {"--no-ack", NULL, FLAG(options.no_ack), "never acknowledge a reset request", NULL},
    {"--no-done", NULL, FLAG(options.no_done), "never answer a command with QorDone", NULL},
    {"--no-picture", NULL, FLAG(options.no_picture), "never answer a picture request", NULL},
    {"--vary-picture", NULL, NUMBER(options.vary_picture, 1, 0xFFFFFFFFu), "N", NULL,
     "change one byte of picture N (counted from 1) of every second stream: a server whose "
     "output differs between two runs of a stream, for testing clients",
     NULL},
    {"--short-block", NULL, NUMBER(options.block_size, 1, SHARED_BLOCK_SIZE - 1), "BYTES", NULL,
     "make the shared block only BYTES long, for testing how clients take it", NULL},
    {"--help", "-h", ANSWER(CLI_HELP), "print this help and exit", NULL},
    {"--version", NULL, ANSWER(CLI_VERSION), "print the version and exit", NULL},
};

// The exit statuses are plain text: a changed return value in main or server_run needs its line
// here changed as well.
const CliProgram server_cli = {
    kProgram,
    "[OPTION]...",
    "A decoding server for the Zendral Client: it makes the shared block and its five events "
    "(named after KOBJ_SESSION, when set), prints \"ready\", takes the client's units and "
    "hands out one NV12 picture per request until SIGINT or SIGTERM.",
    kOptions,
    sizeof kOptions / sizeof kOptions[0],
    "Exit status:\n"
    "  0  a clean shutdown (SIGINT or SIGTERM)\n"
    "  1  the objects could not be made, or a file could not be written\n"
    "  2  a bad command line\n"
    "  3  another process cut the objects short\n",
    NULL,
};

// Fills the line from scratch, so the caller need not prepare it. The pitch is settled only on
// SERVER_CLI_RUN; after another result the contents are not meant for use.
int server_parse_command_line(int argc, char **argv, ServerCommandLine *line) {
    // Zero is the off state the loop tests for in no_ack, no_done, no_picture, vary_picture and
    // ack_delay_ms, so just the members with another default are set below.
    memset(line, 0, sizeof *line);
    line->options.backend = kDefaultBackend;
    line->options.block_size = SHARED_BLOCK_SIZE;
    line->threads = 1;
    int rc = cli_parse(&server_cli, argc, argv, line);
    // CLI_DONE means the parser has already answered and main exits with 0; other results besides
    // CLI_RUN become a bad command line, exit status 2.
    if (rc != CLI_RUN)
        return rc == CLI_DONE ? SERVER_CLI_HELP : SERVER_CLI_BAD;
    // Done after the parse because --pitch and --width may come in either order: --width 1280
    // alone gives a pitch of 1280, and so does an explicit --pitch 0 with it.
    if (line->pitch == 0)
        line->pitch = line->width;
    return SERVER_CLI_RUN;
}
