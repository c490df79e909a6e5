// zendral-check: stream sessions against a running decoding server, without
// a window, through the client's own feeder, unit reader and picture
// conversion. What the command line hands to the run.
#ifndef ZENDRAL_CHECK_CHECK_H
#define ZENDRAL_CHECK_CHECK_H

#include "check/model/check_exit.h"
#include "check/model/check_stream.h"

#include <stdint.h>

typedef struct CheckOptions {
    uint32_t stream_count;
    CheckStreamArg *streams;  // stream_count entries, owned (free())
    uint32_t kind;            // --kind, or CHECK_KIND_NONE
    uint32_t idle_timeout_ms; // after EndOfStream: no picture this long ends the run
    int idle_timeout_given;   // 1: --idle-timeout given; else the run ends at EndOfStream's QorDone
    uint32_t timeout_ms;      // before it: no picture (or no QorDone) this long is a time-out
    uint32_t png_count;       // pictures to write as PNG
    uint32_t png_index[CHECK_MAX_PNG];
    const char *png_dir;             // where the PNG files go
    const char *compare_path;        // ffmpeg framemd5 file to compare with, or NULL
    int no_compare;                  // 1: ignore STREAM.framemd5 files beside the streams
    int reference;                   // 1: --reference (libavcodec in process)
    const char *suite_path;          // --fluster-suite FILE.json, or NULL
    const char *resources_dir;       // --resources DIR, or NULL
    const char *save_path;           // --save FILE, or NULL
    const char *compare_run_path;    // --compare-run FILE, or NULL
    int regressions_only;            // 1: --regressions-only, a failure no worse than before passes
    const char *known_failures_path; // --known-failures FILE, or NULL
    const char *junit_path;          // --junit FILE, or NULL
    const char *summary_path;        // --summary FILE.md, or NULL
    const char *html_dir;            // --html DIR, or NULL
    int probe_only;                  // 1: --probe, check the server's objects and end
    int protocol;                    // 1: --protocol, the operands name the battery's cases
    int strict;                      // 1: --strict, also the battery's strict cases
    const char *protocol_client;     // hidden: run as the battery's other client, ROLE:SAMPLE
    uint32_t stop_after;             // > 0: take this many pictures, then reset
    uint32_t max_pictures;           // more pictures than this is a fault
    int quiet;                       // 1: summary only
    int list_pictures;               // 1: one line per picture (default with one stream)
    // Several suites, selection, shards, parallel runs.
    uint32_t suite_count;       // --fluster-suite, in the order given
    const char **suite_paths;   // suite_count entries, owned (free()); [0] is suite_path
    uint32_t vector_glob_count; // --vector GLOB: run only the vectors named so
    const char **vector_globs;  // owned (free())
    uint32_t skip_glob_count;   // --skip-vector GLOB: skip the vectors named so
    const char **skip_globs;    // owned (free())
    uint32_t shard_index;       // --shard K/N: K (1..N), or 0 for the whole run
    uint32_t shard_count;       // N, or 0
    int list_only;              // 1: --list, the vectors and what would run, no server
    int fail_fast;              // 1: --fail-fast, the first vector that does not pass ends the run
    int merge;                  // 1: --merge, the streams are runs written by --save
    uint32_t jobs;              // -j N: vectors at once, each on a server of its own
    const char *server_cmd;     // --server-cmd "COMMAND ARGS", started once per job, or NULL
    const char *sessions;       // --sessions A,B,...: servers the user started, or NULL
    uint32_t vector_timeout_ms; // wall-clock limit of one vector
    uint32_t retries;           // runs again of a vector that timed out or lost its server
    int worker;                 // 1: run the vectors whose numbers come on stdin (-j's workers)
    int argc;                   // the command line, for -j's workers
    char **argv;
} CheckOptions;

// Default --vector-timeout, in ms: ten minutes, above any conformance
// vector's run on a working server.
#define CHECK_VECTOR_TIMEOUT_MS 600000u
// Most servers -j starts or --sessions names.
#define CHECK_MAX_JOBS 256u
// Most parts --shard may cut a run into.
#define CHECK_MAX_SHARDS 1000000u

// Runs every stream and prints the report on stdout, failures on stderr.
// Returns one of the CHECK_EXIT_* codes.
int check_run(const CheckOptions *options);

#endif
