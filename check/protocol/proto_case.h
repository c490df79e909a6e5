// zendral-check --protocol: one case of the battery and what it works
// with. A case plays the client against the server through ProtoLink and
// ends with a verdict; what it saw goes into `seen`, the last signals into
// the link's ring.
#ifndef ZENDRAL_CHECK_PROTOCOL_PROTO_CASE_H
#define ZENDRAL_CHECK_PROTOCOL_PROTO_CASE_H

#include "check/protocol/proto_link.h"
#include "check/protocol/proto_samples.h"

#include <stddef.h>
#include <stdint.h>

typedef enum ProtoVerdict {
    PROTO_PASS = 0, // the obligation held
    PROTO_FAIL = 1, // it was broken: `seen` says how
    PROTO_NA = 2,   // the case cannot be decided with this server: `seen` says why
} ProtoVerdict;

// What the one who runs the battery does for a case that needs another
// client: this program started again in a role of its own, in the same
// object session, and killed as a crash would kill it.
typedef struct ProtoHost {
    // Starts the client in `role` and waits (bounded) until it reports that
    // it stands where the case needs it. 0, or -1 with the reason in `why`.
    int (*start_client)(void *ctx, const char *role, char *why, size_t why_size);
    // Kills it at once (SIGKILL; TerminateProcess on Windows) and waits for its end.
    void (*kill_client)(void *ctx);
    void *ctx;
} ProtoHost;

// What our client carries from one case to the next against one server.
typedef struct ProtoCarry {
    int outstanding; // 1: a picture request of ours is still unanswered
    // Per sample: -1 not yet known, 0 the server hands out no picture of
    // it (it does not decode its kind), 1 it does. Kept across servers of
    // one --server-cmd.
    int decodes[PROTO_SAMPLE_COUNT];
} ProtoCarry;

// Size of `seen`.
#define PROTO_SEEN_SIZE 480u

typedef struct ProtoCtx {
    ProtoLink link;
    const ProtoHost *host;
    ProtoCarry *carry;         // outstanding request, across sessions and cases
    int strict;                // --strict: the strict cases run
    uint32_t pid;              // the ClientProcessId this client writes
    uint32_t command;          // the command that waits for QorDone, or PROTO_NO_COMMAND
    int session_open;          // 1 after a ResetStream was acknowledged, before a reset request
    const ProtoSample *sample; // the stream of this session, or NULL (any picture size)
    uint32_t pictures;         // pictures taken in this session
    uint32_t units;            // units answered in this session
    int answered_once;         // 1 once a command of this session had its QorDone
    uint32_t interlaced;       // pictures taken in this session marked interlaced
    ProtoUnits cursor;         // the next unit of `sample` to send in this session
    int check_headers;         // 1: every FrameHeader is held against the picture area
    double ack_ms;             // the last reset acknowledgement took this long
    int failed;                // 1 once `seen` holds a failure
    char seen[PROTO_SEEN_SIZE];
} ProtoCtx;
#define PROTO_NO_COMMAND 0xFFFFFFFFu

typedef ProtoVerdict (*ProtoCaseFn)(ProtoCtx *c);

typedef struct ProtoCase {
    const char *id;      // "reset/2": section word and number
    const char *section; // the heading of docs/protocol.md it checks
    const char *title;   // one line
    int strict;          // 1: runs only with --strict
    ProtoCaseFn run;
} ProtoCase;

// The battery, in its order of running.
const ProtoCase *proto_case_at(uint32_t i);
uint32_t proto_case_count(void);
// 1 when `pattern` names the case: its id, or its section word ("reset"
// for every reset/N).
int proto_case_named(const ProtoCase *pc, const char *pattern);

// The battery's exit code from its cases: `worst` (the worst of their
// codes), how many ran, how many were decided (passed or failed) and how
// many found a server. No server for any case is CHECK_EXIT_NO_SERVER;
// nothing decided and nothing worse is CHECK_EXIT_UNCHECKED.
int proto_run_exit(int worst, uint32_t cases, uint32_t decided, uint32_t reached);

// Records the first failure (later ones keep the first) and returns
// PROTO_FAIL.
ProtoVerdict proto_fail(ProtoCtx *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Records why the case does not apply and returns PROTO_NA.
ProtoVerdict proto_na(ProtoCtx *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
