// zendral-check: the command line.
#ifndef ZENDRAL_CHECK_CHECK_ARGS_H
#define ZENDRAL_CHECK_CHECK_ARGS_H

#include "check/check.h"
#include "cli/cli_options.h"

#include <stddef.h>
#include <stdio.h>

// The stream kind of a file name's extension, as wire/stream_kinds.h lists
// them (.264 .h264 .avc .26l .jsv H.264, .vc1 VC-1, .mp1 .m1v MPEG-1, .mp2
// .m2v .mpv MPEG-2; any case), or CHECK_KIND_NONE.
uint32_t check_kind_of_path(const char *path);

// Every kind's extensions, each with its dot, separated by spaces, into
// out[size] (cut where it does not fit).
void check_kind_extensions(char *out, size_t size);

// What the command line asks for.
typedef enum CheckArgsResult {
    CHECK_ARGS_RUN = 0,     // the run goes ahead with the options
    CHECK_ARGS_DONE = 1,    // --help or --version was printed: nothing to run
    CHECK_ARGS_REFUSED = 2, // a one-line message on stderr said what is wrong
} CheckArgsResult;

// Fills `o` from the command line. The caller frees the lists
// (check_options_free), whatever the result.
CheckArgsResult check_parse_args(int argc, char **argv, CheckOptions *o);

// The exit code of a command line that runs nothing: CHECK_EXIT_OK after
// --help or --version, CHECK_EXIT_USAGE when it was refused.
int check_args_exit_code(CheckArgsResult result);

void check_options_free(CheckOptions *o);

// The option table (and the texts --help prints around it).
extern const CliProgram check_cli;

#endif
