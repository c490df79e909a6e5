// The server's command line: options into what main() hands on.
#ifndef ZENDRAL_SERVER_OPTIONS_H
#define ZENDRAL_SERVER_OPTIONS_H

#include "cli/cli_options.h"
#include "server/server.h"

#include <stdint.h>
#include <stdio.h>

typedef struct ServerCommandLine {
    ServerOptions options; // for server_run
    uint64_t width;        // synthetic pictures, pixels (default 640)
    uint64_t height;       // rows (default 480)
    uint64_t pitch;        // bytes per row; 0 (the default): the width
    int interlaced;        // mark synthetic pictures interlaced
    int still;             // synthetic: one prepared picture every time
    uint64_t threads;      // libavcodec's threads (default 1)
} ServerCommandLine;

enum {
    SERVER_CLI_RUN = 0,  // *line is filled: run the server
    SERVER_CLI_HELP = 1, // the help or the version went to stdout: exit 0
    SERVER_CLI_BAD = 2,  // a message went to stderr: exit 2
};

// Reads argv[1..argc-1] into *line (filled with the defaults first).
int server_parse_command_line(int argc, char **argv, ServerCommandLine *line);

// The option table (and the texts --help prints around it).
extern const CliProgram server_cli;

#endif
