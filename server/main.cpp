// zendral-server: a decoding server for the Zendral Client, built to
// exercise it. Options, signals, then the protocol loop.
#include "server/sources/backend_synth.h"
#include "server/options.h"
#include "server/server.h"
#include "platform/kernel.h"

#include <stdio.h>

int main(int argc, char **argv) {
    ServerCommandLine line;
    int rc = server_parse_command_line(argc, argv, &line);
    if (rc == SERVER_CLI_HELP)
        return 0;
    if (rc != SERVER_CLI_RUN)
        return 2;
    if (synth_check_geometry((uint32_t)line.width, (uint32_t)line.height, (uint32_t)line.pitch) !=
        0)
        return 2;
    ServerSourceSetup *setup = &line.options.source;
    setup->width = (uint32_t)line.width;
    setup->height = (uint32_t)line.height;
    setup->pitch = (uint32_t)line.pitch;
    setup->interlaced = line.interlaced ? 1 : 0;
    setup->still = line.still ? 1 : 0;
    setup->threads = (uint32_t)line.threads;
    if (server_catch_stop_signals() != 0) {
        fprintf(stderr, "zendral-server: the thread that takes SIGINT and SIGTERM: %s\n",
                plat_last_error());
        return 1;
    }
    // Every stream opens a decoder and frees the last one's: its buffers
    // come back from pages already touched, so a stream's first picture
    // does not wait for the kernel to zero them.
    plat_keep_freed_memory();
    return server_run(&line.options);
}
