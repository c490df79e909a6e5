// The peer server: what main() hands to the protocol loop.
#ifndef ZENDRAL_SERVER_SERVER_H
#define ZENDRAL_SERVER_SERVER_H

#include "server/sources/backend.h"

#include <atomic>
#include <stdint.h>

typedef struct ServerOptions {
    const ServerBackend *backend; // picture source
    ServerSourceSetup source;     // what the source is told at start-up
    uint64_t block_size;          // bytes of the block made; short only for fault tests
    uint32_t ack_delay_ms;        // wait this long before acknowledging a reset request
    int no_ack;                   // never clear QorStopDecoding
    int no_done;                  // never set QorDone
    int no_picture;               // never answer QorRequested
    uint32_t vary_picture;        // 0, or N: every second stream's picture N (from 1) is changed
    const char *record_path;      // NULL: no record
    const char *framemd5_path;    // NULL: no per-picture hash log
} ServerOptions;

// Set by SIGINT / SIGTERM (or by a test's thread); the loop ends within one
// poll step (50 ms). Lock-free, so a signal handler may store to it.
extern std::atomic<int> ServerStopRequested;

// Exit code when another process cut the block or an event short under us.
#define SERVER_EXIT_OBJECTS_CUT 3

// Creates the block and the five events, prints "ready" on stdout, answers
// the protocol until ServerStopRequested, then closes everything it made.
// Returns the process exit code: 0, 1 with a message on stderr, or
// SERVER_EXIT_OBJECTS_CUT (with a message) when its objects were cut short.
int server_run(const ServerOptions *options);

#endif
