// zendral-check: the server's objects as the protocol needs them.
#include "check/session/check_probe.h"

#include "link/server_link.h"
#include "platform/kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Looks up the server's shared block and its named events, notes what it finds in a CheckProbe,
// and turns that record into text. check_probe_run must come first, since the printing functions
// only read what it stored. The table's order ties everything together: entry i gives the name,
// expected mode and explanation for events[i]. The block and each event add at most one to the
// fault count, which decides between a fault line and the all-good line in the summary.
static const struct {
    const char *name;
    int manual;
    const char *why; // what goes wrong when the mode is the other one
} check_probe_table[CHECK_PROBE_EVENTS] = {
    {WIRE_NAME_EXEC, 0,
     "a manual-reset QorExec stays set, so the server takes every command twice"},
    {WIRE_NAME_DONE, 0,
     "a manual-reset QorDone stays set, so the client takes a unit as answered before the server "
     "has it"},
    {WIRE_NAME_STOP_DECODING, 1,
     "an auto-reset QorStopDecoding lets the client's own poll eat its reset requests"},
    {WIRE_NAME_REQUESTED, 0,
     "a manual-reset QorRequested stays set, so the server answers requests nobody made"},
    {WIRE_NAME_AVAILABLE, 0,
     "a manual-reset QorAvailable lets the client read pictures before they are written"},
};

static void check_probe_block(CheckProbe *p) {
    int existed = 0;
    // Creating doubles as the lookup: `existed` tells a server's block from one just made here,
    // which counts as a missing block.
    PlatBlock *block = plat_block_create(WIRE_NAME_SHARED_MEM, SHARED_BLOCK_SIZE, &existed);
    if (!block) {
        snprintf(p->block_error, sizeof p->block_error, "%s", plat_last_error());
        p->faults++;
        return;
    }
    p->block_present = existed;
    if (existed) {
        p->block_size = plat_block_size(block);
        // Only a smaller block is a fault; a larger one passes.
        if (p->block_size < SHARED_BLOCK_SIZE)
            p->faults++;
    } else {
        p->faults++;
    }
    plat_block_close(block); // a block made here goes away with it
}

// Opens the event and never makes it: a server still making its objects
// would otherwise open ours and take our mode for its own.
static void check_probe_event(CheckProbeEvent *e, CheckProbe *p) {
    int missing = 0;
    PlatHandle h = plat_event_open(e->name, &missing);
    if (h == PLAT_NO_HANDLE) {
        // A missing event leaves the error empty, which is how the text later tells "not made"
        // from "could not be opened".
        if (!missing)
            snprintf(e->error, sizeof e->error, "%s", plat_last_error());
        p->faults++;
        return;
    }
    e->present = 1;
    e->manual = plat_event_is_manual(h);
    if (e->manual < 0)
        snprintf(e->error, sizeof e->error, "%s", plat_last_error());
    // A mode that could not be read is -1, which differs from both 0 and 1, so it is counted here
    // too.
    if (e->manual != e->expected_manual)
        p->faults++;
    plat_close(h);
}

void check_probe_run(CheckProbe *p) {
    memset(p, 0, sizeof *p);
    check_probe_block(p);
    for (uint32_t i = 0; i < CHECK_PROBE_EVENTS; i++) {
        CheckProbeEvent *e = &p->events[i];
        e->name = check_probe_table[i].name;
        e->expected_manual = check_probe_table[i].manual;
        // 0 would read as auto-reset, so an event not looked at yet starts as unknown.
        e->manual = -1;
        // Without a block the events are skipped, so a server that is not running gives one fault,
        // not six.
        if (p->block_present)
            check_probe_event(e, p);
    }
}

static const char *check_mode(int manual) {
    return manual ? "manual-reset" : "auto-reset";
}

// The block's line, without prefix and newline.
static void check_probe_block_text(const CheckProbe *p, char *out, size_t size) {
    if (p->block_error[0])
        snprintf(out, size, "block \"%s\" cannot be opened: %s", WIRE_NAME_SHARED_MEM,
                 p->block_error);
    else if (!p->block_present)
        snprintf(out, size, "block \"%s\" is missing: %s", WIRE_NAME_SHARED_MEM,
                 LINK_TEXT_SERVER_NOT_RUNNING);
    else if (p->block_size < SHARED_BLOCK_SIZE)
        snprintf(out, size,
                 "block \"%s\" has %llu bytes, fewer than the %u the protocol needs (the client "
                 "cannot map it)",
                 WIRE_NAME_SHARED_MEM, (unsigned long long)p->block_size, SHARED_BLOCK_SIZE);
    else
        snprintf(out, size, "block \"%s\" has %llu bytes, as the protocol needs (at least %u)",
                 WIRE_NAME_SHARED_MEM, (unsigned long long)p->block_size, SHARED_BLOCK_SIZE);
}

// One event's line; 1 when it is a fault.
static int check_probe_event_text(const CheckProbeEvent *e, uint32_t i, char *out, size_t size) {
    // Must come before the `present` test: a failed open also leaves `present` at 0 and would be
    // reported as missing.
    if (e->error[0] && e->manual < 0) {
        snprintf(out, size, "event \"%s\" cannot be looked at: %s", e->name, e->error);
        return 1;
    }
    if (!e->present) {
        snprintf(out, size, "event \"%s\" is missing: the server has not made it", e->name);
        return 1;
    }
    if (e->manual != e->expected_manual) {
        // `i` must be the event's own index in `events`, or the explanation belongs to another
        // event.
        snprintf(out, size, "event \"%s\" is %s, but the protocol needs it %s: %s", e->name,
                 check_mode(e->manual), check_mode(e->expected_manual), check_probe_table[i].why);
        return 1;
    }
    snprintf(out, size, "event \"%s\" is there and %s, as the protocol needs", e->name,
             check_mode(e->manual));
    return 0;
}

void check_probe_print(const CheckProbe *p, FILE *out, const char *prefix) {
    char line[512];
    check_probe_block_text(p, line, sizeof line);
    fprintf(out, "%s%s\n", prefix, line);
    // The events were not looked at in this case, and their lines would wrongly call them missing.
    if (!p->block_present)
        return;
    for (uint32_t i = 0; i < CHECK_PROBE_EVENTS; i++) {
        check_probe_event_text(&p->events[i], i, line, sizeof line);
        fprintf(out, "%s%s\n", prefix, line);
    }
}

void check_probe_first_fault(const CheckProbe *p, char *out, size_t size) {
    out[0] = '\0';
    if (p->faults == 0)
        return;
    // The block goes first, by the same conditions that counted its fault; past this point the
    // fault must lie with an event.
    if (!p->block_present || p->block_error[0] || p->block_size < SHARED_BLOCK_SIZE) {
        check_probe_block_text(p, out, size);
        return;
    }
    // A healthy event also writes its line to `out`, but the next one overwrites it, and the loop
    // stops at the first fault in table order.
    for (uint32_t i = 0; i < CHECK_PROBE_EVENTS; i++)
        if (check_probe_event_text(&p->events[i], i, out, size))
            return;
}

void check_probe_summary(const CheckProbe *p, char *out, size_t size) {
    if (p->faults > 0) {
        check_probe_first_fault(p, out, size);
        return;
    }
    const char *session = getenv("KOBJ_SESSION");
    // The session name is cut to 64 bytes; with the variable unset, the name and closing quote
    // print as nothing.
    snprintf(out, size,
             "block of %llu bytes and its five events as the protocol needs them, in %s%.64s%s",
             (unsigned long long)p->block_size, session ? "KOBJ_SESSION \"" : "the default session",
             session ? session : "", session ? "\"" : "");
}
