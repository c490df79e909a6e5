// zendral-check --protocol: the other client some cases start, kill, and
// then look for traces of in their own session. It runs as this program
// again (a hidden option), in the same object session.
#include "check/protocol/proto_cases.h"

#include "check/protocol/proto_steps.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// How long the other client waits to be killed before it ends by itself.
#define PROTO_CHILD_LIFE_MS 60000u

// Where the role leaves the server; 0, or -1.
static int proto_child_role(ProtoCtx *c, const char *role) {
    if (pc_begin(c, c->sample->kind) != 0)
        return -1;
    if (strcmp(role, PROTO_ROLE_ASK) == 0) {
        // One unit (a header: no picture yet), then a request left waiting.
        const PcPlay one = {0, 0, 1, 0, PROTO_STALL_MS};
        if (pc_play(c, &one) != PLAY_ENDED)
            return -1;
        pc_ask(c);
        return 0;
    }
    if (strcmp(role, PROTO_ROLE_UNTAKEN) == 0) {
        // Pictures waiting, then a request whose answer nobody takes.
        if (proto_fill(c, proto_half(c->sample)) != 0)
            return -1;
        pc_ask(c);
        plat_sleep_ms(PROTO_QUIET_MS);
        return 0;
    }
    if (strcmp(role, PROTO_ROLE_FEED) == 0) {
        // A few pictures taken, then units until a QorDone is held back.
        const PcPlay some = {1, 3, 0, 0, PROTO_HOLD_MS};
        return pc_play(c, &some) == PLAY_FAULT ? -1 : 0;
    }
    fprintf(stderr, "zendral-check: --protocol-client: no role %s\n", role);
    return -1;
}

int proto_child_main(const char *role_arg) {
    // "ROLE:SAMPLE": the role and the sample it streams.
    char role[32];
    unsigned index = 0;
    if (sscanf(role_arg, "%31[a-z]:%u", role, &index) != 2 || index >= PROTO_SAMPLE_COUNT) {
        fprintf(stderr, "zendral-check: --protocol-client takes ROLE:SAMPLE, not %s\n", role_arg);
        return 1;
    }
    static ProtoCtx c;
    static ProtoCarry carry;
    char why[200];
    if (proto_connect(&c.link, why, sizeof why) != 0) {
        fprintf(stderr, "zendral-check: --protocol-client: %s\n", why);
        return 1;
    }
    c.carry = &carry;
    c.pid = plat_process_id();
    c.command = PROTO_NO_COMMAND;
    c.sample = proto_sample(index);
    PlatHandle ready = plat_event_create(PROTO_READY_EVENT, 0, 0, NULL);
    if (ready == PLAT_NO_HANDLE || proto_child_role(&c, role) != 0) {
        static char evidence[PROTO_RING_SLOTS * (PROTO_RING_TEXT + 24)];
        proto_evidence(&c.link, evidence, sizeof evidence);
        fprintf(stderr, "zendral-check: --protocol-client %s: %s\n%s", role_arg,
                c.seen[0] ? c.seen : plat_last_error(), evidence);
        return 1;
    }
    plat_event_set(ready);
    plat_sleep_ms(PROTO_CHILD_LIFE_MS);
    return 0;
}
