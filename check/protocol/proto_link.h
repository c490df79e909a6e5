// zendral-check --protocol: the server's objects as the battery holds them,
// and every signal exchanged through them kept with its time, so that a
// case that fails can show the last ones as its evidence.
//
// The battery plays the client itself, on one thread: it writes the block
// and sets and waits for the events directly, so that it can do what the
// client never does. Every wait here is bounded.
#ifndef ZENDRAL_CHECK_PROTOCOL_PROTO_LINK_H
#define ZENDRAL_CHECK_PROTOCOL_PROTO_LINK_H

#include "platform/kernel.h"
#include "wire/shared_block.h"

#include <stddef.h>
#include <stdint.h>

// Signals kept for the evidence, and the longest text of one.
#define PROTO_RING_SLOTS 24u
#define PROTO_RING_TEXT 96u

// The five events, by their place in ProtoLink::events.
typedef enum ProtoEvent {
    PROTO_EXEC = 0,
    PROTO_DONE = 1,
    PROTO_STOP = 2,
    PROTO_REQUESTED = 3,
    PROTO_AVAILABLE = 4,
} ProtoEvent;
#define PROTO_EVENT_COUNT 5u

typedef struct ProtoRingEntry {
    uint64_t at_ns; // monotonic time
    char text[PROTO_RING_TEXT];
} ProtoRingEntry;

typedef struct ProtoLink {
    PlatBlock *mapping;
    SharedBlock *block;                   // NULL while not connected
    PlatHandle events[PROTO_EVENT_COUNT]; // QorExec .. QorAvailable
    int mark_seen;                        // 1: the server's presence mark was held at connect
    uint64_t start_ns;                    // the case's start, the evidence's time 0
    uint32_t ring_next;                   // entries written in all
    ProtoRingEntry ring[PROTO_RING_SLOTS];
} ProtoLink;

// The name of an event, "QorExec" ...
const char *proto_event_name(ProtoEvent e);

// Opens the server's block and its five events (none is made where the
// server has not). 0, or -1 with the reason in `why`.
int proto_connect(ProtoLink *l, char *why, size_t why_size);
// Closes what proto_connect opened.
void proto_disconnect(ProtoLink *l);

// Keeps one line of evidence, stamped with the time since the case began.
void proto_note(ProtoLink *l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The kept lines, oldest first, one per line ("+12.345 ms set QorExec ...").
void proto_evidence(const ProtoLink *l, char *out, size_t size);

// Milliseconds since the case began.
double proto_ms(const ProtoLink *l);

// Sets or clears an event (kept as evidence).
void proto_set(ProtoLink *l, ProtoEvent e);
void proto_clear(ProtoLink *l, ProtoEvent e);
// Waits up to `ms` for any of the `count` events listed (lowest index
// first); the index in `list`, PLAT_WAIT_TIMEOUT, or PLAT_WAIT_FAILED. A
// signal taken is kept as evidence.
int32_t proto_wait(ProtoLink *l, uint32_t count, const ProtoEvent *list, uint32_t ms);
// 1 when the event is set now; an auto-reset event's signal is taken.
int proto_take(ProtoLink *l, ProtoEvent e);
// 1 when QorStopDecoding is still set (looks only).
int proto_stop_set(ProtoLink *l);

// 1 when the server has gone: its presence mark, held at connect, is free,
// or its block was cut short.
int proto_server_gone(ProtoLink *l);

#endif
