// zendral-check: the command line.
#ifndef ZENDRAL_CHECK_CHECK_ARGS_H
#define ZENDRAL_CHECK_CHECK_ARGS_H

#include "check/check.h"
#include "cli/cli_options.h"

#include <stdio.h>

// The stream kind of a file name's extension (.264 .h264 .avc .26l .jsv
// H.264, .vc1 VC-1, .m1v MPEG-1, .m2v .mpv MPEG-2; any case), or
// CHECK_KIND_NONE.
uint32_t check_kind_of_path(const char *path);

// Fills `o` from the command line. Returns -1 when the run goes ahead, else
// the exit code to end with (0 after --help, CHECK_EXIT_USAGE with a
// one-line message on stderr). The caller frees the lists
// (check_options_free).
int check_parse_args(int argc, char **argv, CheckOptions *o);

void check_options_free(CheckOptions *o);

// The option table (and the texts --help prints around it).
extern const CliProgram check_cli;

#endif
