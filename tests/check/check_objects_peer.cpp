// A server that only makes its objects, some of them wrong, for the
// zendral-check probe tests:
//   check_objects_peer [--block-size BYTES] [--flip NAME]... [--leave-out NAME]...
// makes "QorSharedMem" and the five events (each with the protocol's reset
// mode unless flipped, and none that is left out), prints "ready" and waits
// for SIGTERM, then closes them again. The object session comes from KOBJ_SESSION.
#include "link/server_link.h"
#include "platform/kernel.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static volatile sig_atomic_t PeerStop; // set by SIGTERM

static void peer_on_term(int) {
    PeerStop = 1;
}

static int listed(int argc, char **argv, const char *option, const char *name) {
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], option) == 0 && strcmp(argv[i + 1], name) == 0)
            return 1;
    return 0;
}

int main(int argc, char **argv) {
    signal(SIGTERM, peer_on_term);
    uint64_t size = SHARED_BLOCK_SIZE;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--block-size") == 0)
            size = strtoull(argv[i + 1], NULL, 10);
    PlatBlock *block = plat_block_create(WIRE_NAME_SHARED_MEM, size, NULL);
    if (!block) {
        fprintf(stderr, "block: %s\n", plat_last_error());
        return 1;
    }
    const struct {
        const char *name;
        int manual;
    } events[] = {{WIRE_NAME_EXEC, 0},
                  {WIRE_NAME_DONE, 0},
                  {WIRE_NAME_STOP_DECODING, 1},
                  {WIRE_NAME_REQUESTED, 0},
                  {WIRE_NAME_AVAILABLE, 0}};
    PlatHandle handles[5] = {};
    for (int i = 0; i < 5; i++) {
        if (listed(argc, argv, "--leave-out", events[i].name))
            continue;
        const int manual =
            listed(argc, argv, "--flip", events[i].name) ? !events[i].manual : events[i].manual;
        handles[i] = plat_event_create(events[i].name, manual, 0, NULL);
        if (handles[i] == PLAT_NO_HANDLE) {
            fprintf(stderr, "event: %s\n", plat_last_error());
            return 1;
        }
    }
    printf("ready\n");
    fflush(stdout);
    while (!PeerStop)
        plat_sleep_ms(20);
    for (PlatHandle h : handles)
        plat_close(h);
    plat_block_close(block);
    return 0;
}
