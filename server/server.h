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

// 1 once the server was asked to end (server_request_stop); read by the loop
// after every wait. Tests clear it before a run of their own.
extern std::atomic<int> ServerStopRequested;

// Asks the loop to end: sets ServerStopRequested and ends the loop's wait at
// once. Any thread, never a signal handler (it takes a lock).
void server_request_stop(void);

// SIGINT and SIGTERM ask the server to end. Linux: both blocked in every
// thread and taken by a thread of their own (call before any other thread
// starts; SIGPIPE ignored too); Windows: handlers, which run on a thread of
// the console's. 0, or -1 when the signal thread could not start.
int server_catch_stop_signals(void);

// Exit code when another process cut the block or an event short under us.
#define SERVER_EXIT_OBJECTS_CUT 3

// Creates the block and the five events, prints "ready" on stdout, answers
// the protocol until ServerStopRequested, then closes everything it made.
// Returns the process exit code: 0, 1 with a message on stderr, or
// SERVER_EXIT_OBJECTS_CUT (with a message) when its objects were cut short.
int server_run(const ServerOptions *options);

#endif
