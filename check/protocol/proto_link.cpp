// zendral-check --protocol: the server's objects and the evidence ring.
#include "check/protocol/proto_link.h"

#include "wire/object_names.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Attaches to the block and events a running server has made, then sets, waits for and polls those
// events while a ring of timed notes records the exchange. proto_connect must succeed before the
// signal functions are used, since they work on the handles it stores in the ProtoLink. The notes
// share that struct, and proto_evidence turns them into text. The name table is indexed by
// ProtoEvent, so its rows must keep the enum's order.
static const struct {
    const char *name;
} proto_event_table[PROTO_EVENT_COUNT] = {
    {WIRE_NAME_EXEC},      {WIRE_NAME_DONE},      {WIRE_NAME_STOP_DECODING},
    {WIRE_NAME_REQUESTED}, {WIRE_NAME_AVAILABLE},
};

const char *proto_event_name(ProtoEvent e) {
    return (unsigned)e < PROTO_EVENT_COUNT ? proto_event_table[e].name : "?";
}

// Leaves the ring and start_ns alone, so the evidence can still be printed after the link is
// closed.
void proto_disconnect(ProtoLink *l) {
    for (uint32_t i = 0; i < PROTO_EVENT_COUNT; i++) {
        plat_close(l->events[i]);
        l->events[i] = PLAT_NO_HANDLE;
    }
    if (l->block)
        plat_block_unmap(l->block, SHARED_BLOCK_SIZE);
    if (l->mapping)
        plat_block_close(l->mapping);
    l->block = NULL;
    l->mapping = NULL;
}

// Opens one event the server made; PLAT_NO_HANDLE (with `why`) when it has
// not. Never made here: a server still making its objects would open ours
// and take our reset mode for its own, which would hide a wrong one.
static PlatHandle proto_open_event(uint32_t i, char *why, size_t why_size) {
    int missing = 0;
    PlatHandle h = plat_event_open(proto_event_table[i].name, &missing);
    if (h == PLAT_NO_HANDLE && missing)
        snprintf(why, why_size, "the server has not made the event %s", proto_event_table[i].name);
    else if (h == PLAT_NO_HANDLE)
        snprintf(why, why_size, "event %s cannot be opened: %s", proto_event_table[i].name,
                 plat_last_error());
    return h;
}

int proto_connect(ProtoLink *l, char *why, size_t why_size) {
    memset(l, 0, sizeof *l);
    l->start_ns = plat_monotonic_ns();
    uint32_t holder = 0;
    // Remembered because proto_server_gone may read a free mark as a departure only if the mark
    // was held here.
    l->mark_seen = plat_mark_query(WIRE_NAME_SERVER_MARK, &holder) == PLAT_MARK_HELD;
    int existed = 0;
    // This call can make the block itself, so a mapping alone proves nothing: `existed` at 0 means
    // no server had made it, and the connect fails.
    l->mapping = plat_block_create(WIRE_NAME_SHARED_MEM, SHARED_BLOCK_SIZE, &existed);
    if (!l->mapping || !existed) {
        // The reason is written before proto_disconnect, which clears the mapping this choice
        // depends on.
        snprintf(why, why_size, "no server: %s",
                 l->mapping ? "the block QorSharedMem is not there" : plat_last_error());
        proto_disconnect(l);
        return -1;
    }
    l->block = (SharedBlock *)plat_block_map(l->mapping, SHARED_BLOCK_SIZE);
    if (!l->block) {
        snprintf(why, why_size, "the block QorSharedMem cannot be mapped whole (%u bytes): %s",
                 SHARED_BLOCK_SIZE, plat_last_error());
        proto_disconnect(l);
        return -1;
    }
    for (uint32_t i = 0; i < PROTO_EVENT_COUNT; i++) {
        l->events[i] = proto_open_event(i, why, why_size);
        if (l->events[i] == PLAT_NO_HANDLE) {
            proto_disconnect(l);
            return -1;
        }
    }
    return 0;
}

double proto_ms(const ProtoLink *l) {
    return (double)(plat_monotonic_ns() - l->start_ns) / 1e6;
}

void proto_note(ProtoLink *l, const char *fmt, ...) {
    ProtoRingEntry *e = &l->ring[l->ring_next++ % PROTO_RING_SLOTS];
    e->at_ns = plat_monotonic_ns();
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(e->text, sizeof e->text, fmt, ap);
    va_end(ap);
}

void proto_evidence(const ProtoLink *l, char *out, size_t size) {
    size_t used = 0;
    out[0] = '\0';
    // With 30 notes written, 24 are kept: k runs from 6 to 29, reading slots 6 to 23 and then 0 to
    // 5, oldest first.
    const uint32_t kept = l->ring_next < PROTO_RING_SLOTS ? l->ring_next : PROTO_RING_SLOTS;
    for (uint32_t k = l->ring_next - kept; k < l->ring_next && used + 1 < size; k++) {
        const ProtoRingEntry *e = &l->ring[k % PROTO_RING_SLOTS];
        const double ms = (double)(e->at_ns - l->start_ns) / 1e6;
        int n = snprintf(out + used, size - used, "+%.3f ms %s\n", ms, e->text);
        if (n < 0)
            break;
        // snprintf returns the length it wanted, not what fitted. With size 100, used 90 and n 20,
        // used becomes 99, the terminator's place, and the loop ends.
        used += (size_t)n < size - used ? (size_t)n : size - used - 1;
    }
}

void proto_set(ProtoLink *l, ProtoEvent e) {
    plat_event_set(l->events[e]);
    proto_note(l, "set %s", proto_event_name(e));
}

void proto_clear(ProtoLink *l, ProtoEvent e) {
    plat_event_reset(l->events[e]);
}

int32_t proto_wait(ProtoLink *l, uint32_t count, const ProtoEvent *list, uint32_t ms) {
    PlatHandle handles[PROTO_EVENT_COUNT];
    for (uint32_t i = 0; i < count && i < PROTO_EVENT_COUNT; i++)
        handles[i] = l->events[list[i]];
    int32_t r = plat_wait_any(count, handles, ms);
    // The result is a position in `list`, not a ProtoEvent, so the name is looked up through
    // list[r].
    if (r >= 0)
        proto_note(l, "took %s", proto_event_name(list[r]));
    return r;
}

int proto_take(ProtoLink *l, ProtoEvent e) {
    if (plat_wait_one(l->events[e], 0) != 0)
        return 0;
    // Taking a manual-reset event leaves it set, so noting each poll of it would push older notes
    // out of the ring.
    if (e != PROTO_STOP)
        proto_note(l, "took %s (found set)", proto_event_name(e));
    return 1;
}

int proto_stop_set(ProtoLink *l) {
    return plat_wait_one(l->events[PROTO_STOP], 0) == 0;
}

int proto_server_gone(ProtoLink *l) {
    if (plat_block_view_broken(l->block))
        return 1;
    uint32_t holder = 0;
    // Any answer but "held" counts as gone, a failed query included.
    return l->mark_seen && plat_mark_query(WIRE_NAME_SERVER_MARK, &holder) != PLAT_MARK_HELD;
}
