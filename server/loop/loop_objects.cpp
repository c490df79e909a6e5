// The server's named objects: the block and the five events, made at
// start-up and closed at shutdown.
#include "wire/object_names.h"
#include "server/loop/loop_fault.h"
#include "server/loop/loop_state.h"

#include <stdio.h>

// Looks for a free block name at start-up, and the pause between two, in ms.
#define LOOP_CREATE_LOOKS 10
#define LOOP_CREATE_RETRY_MS 20u

// Makes the block. A client that starts while no server runs makes the
// block for an instant to find out, and removes it at once: look again a few
// times before taking an existing block for another server.
static PlatBlock *loop_create_block(uint64_t size) {
    for (int look = 0; look < LOOP_CREATE_LOOKS; look++) {
        if (look > 0) {
            plat_sleep_ms(LOOP_CREATE_RETRY_MS);
        }
        int existed = 0;
        PlatBlock *mapping = plat_block_create(WIRE_NAME_SHARED_MEM, size, &existed);
        if (mapping == NULL) {
            fprintf(stderr, "zendral-server: block %s: %s\n", WIRE_NAME_SHARED_MEM,
                    plat_last_error());
            return NULL;
        }
        if (!existed) {
            return mapping;
        }
        plat_block_close(mapping);
    }
    fprintf(stderr, "zendral-server: block %s exists already: is another server running?\n",
            WIRE_NAME_SHARED_MEM);
    return NULL;
}

static PlatHandle loop_event(const char *name, int manual, int *failed) {
    PlatHandle h = plat_event_create(name, manual, 0, NULL);
    if (h == PLAT_NO_HANDLE) {
        fprintf(stderr, "zendral-server: event %s: %s\n", name, plat_last_error());
        *failed = 1;
    }
    return h;
}

// The server's presence mark while its objects stand; main thread.
static PlatMark *loop_presence;

int loop_objects_open(LoopState *s) {
    const uint64_t size = s->options->block_size;
    // Taken before the objects exist, so a client that finds them finds the
    // mark too. Without it clients only lose the early notice of our end;
    // one held by another live process means another server, which the
    // block's own check reports.
    uint32_t holder = 0;
    if (loop_presence == NULL &&
        (loop_presence = plat_mark_take(WIRE_NAME_SERVER_MARK, &holder)) == NULL && holder == 0)
        fprintf(stderr, "zendral-server: presence mark %s: %s\n", WIRE_NAME_SERVER_MARK,
                plat_last_error());
    s->mapping = loop_create_block(size);
    if (s->mapping == NULL) {
        return -1;
    }
    void *view = plat_block_map(s->mapping, size);
    if (view == NULL) {
        fprintf(stderr, "zendral-server: mapping %s: %s\n", WIRE_NAME_SHARED_MEM,
                plat_last_error());
        plat_block_close(s->mapping);
        s->mapping = NULL;
        return -1;
    }
    s->block = (SharedBlock *)view;
    s->full_block = size >= SHARED_BLOCK_SIZE;

    int failed = 0;
    s->exec = loop_event(WIRE_NAME_EXEC, loop_fault(s, LOOP_FAULT_EVENT_MODE, 0, 0), &failed);
    s->done = loop_event(WIRE_NAME_DONE, loop_fault(s, LOOP_FAULT_EVENT_MODE, 0, 1), &failed);
    s->stop =
        loop_event(WIRE_NAME_STOP_DECODING, loop_fault(s, LOOP_FAULT_EVENT_MODE, 1, 2), &failed);
    s->requested =
        loop_event(WIRE_NAME_REQUESTED, loop_fault(s, LOOP_FAULT_EVENT_MODE, 0, 3), &failed);
    s->available =
        loop_event(WIRE_NAME_AVAILABLE, loop_fault(s, LOOP_FAULT_EVENT_MODE, 0, 4), &failed);
    if (failed) {
        loop_objects_close(s);
        return -1;
    }
    return 0;
}

void loop_objects_close(LoopState *s) {
    PlatHandle *events[] = {&s->exec, &s->done, &s->stop, &s->requested, &s->available};
    for (PlatHandle *h : events) {
        plat_close(*h);
        *h = PLAT_NO_HANDLE;
    }
    if (s->block != NULL) {
        plat_block_unmap(s->block, s->options->block_size);
        s->block = NULL;
    }
    if (s->mapping != NULL) {
        plat_block_close(s->mapping);
        s->mapping = NULL;
    }
    plat_mark_release(loop_presence);
    loop_presence = NULL;
}
