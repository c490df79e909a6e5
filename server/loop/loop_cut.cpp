// The loop's objects cut short by another process (a peer that truncated
// the block's or an event's file under our views): the platform layer keeps
// us alive on zero pages, and the loop drops the session and ends.
#include "wire/object_names.h"
#include "server/decode/decode.h"
#include "server/loop/loop_state.h"
#include "server/record.h"

#include <stdio.h>

// The name of the first of the loop's objects found cut short, or NULL. The
// block is asked every time (one fstat); the events, whose words every set
// and wait touches (a cut is then counted at once), only when the count has
// moved or when `thorough`.
static const char *loop_cut_object(LoopState *s, int thorough) {
    if (plat_block_view_broken(s->block)) {
        return WIRE_NAME_SHARED_MEM;
    }
    uint32_t views = plat_broken_views();
    if (!thorough && views == s->views_seen) {
        return NULL;
    }
    const PlatHandle events[] = {s->exec, s->done, s->stop, s->requested, s->available};
    const char *names[] = {WIRE_NAME_EXEC, WIRE_NAME_DONE, WIRE_NAME_STOP_DECODING,
                           WIRE_NAME_REQUESTED, WIRE_NAME_AVAILABLE};
    for (int i = 0; i < 5; i++) {
        if (plat_event_broken(events[i])) {
            return names[i];
        }
    }
    s->views_seen = views;
    return NULL;
}

int loop_objects_cut(LoopState *s, int thorough) {
    const char *what = loop_cut_object(s, thorough);
    if (what == NULL) {
        return 0;
    }
    // What the client wrote no longer reaches us, and nothing we answer
    // reaches it: nothing of the session is decoded or answered any more.
    decode_pause(s->decoder);
    s->source.driver->drop(s->source.priv);
    record_line("objects-cut name=%s", what);
    fprintf(stderr,
            "zendral-server: %s was cut short by another process: the session is dropped and "
            "the server ends\n",
            what);
    return 1;
}
