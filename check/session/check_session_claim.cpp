// zendral-check: the run's presence mark in its object session.
#include "check/session/check_session_claim.h"

#include "check/model/check_exit.h"
#include "platform/kernel.h"
#include "wire/object_names.h"

#include <stdio.h>

// How long a second run waits for the holder's process id to be written
// (the holder writes it right after taking the lock), and the step, in ms.
#define CHECK_CLAIM_PID_WAIT_MS 200u
#define CHECK_CLAIM_PID_STEP_MS 10u

// The mark while this run holds it; main thread.
static PlatMark *check_run_mark;

// Why the last claim was refused, for the streams' "not run" reason; main
// thread.
static char check_claim_why[96];

// The holder of mark `name`, given a moment to appear; 0 when it does not.
static uint32_t check_claim_holder(const char *name, uint32_t holder) {
    for (uint32_t waited = 0; holder == 0 && waited < CHECK_CLAIM_PID_WAIT_MS;
         waited += CHECK_CLAIM_PID_STEP_MS) {
        plat_sleep_ms(CHECK_CLAIM_PID_STEP_MS);
        if (plat_mark_query(name, &holder) != PLAT_MARK_HELD)
            return 0;
    }
    return holder;
}

// "process N", or a phrase when the id is not known.
static void check_claim_who(uint32_t holder, char *who, size_t size) {
    if (holder != 0)
        snprintf(who, size, "process %u", (unsigned)holder);
    else
        snprintf(who, size, "a process whose id is not known");
}

// A zendral-client connected in this session would have its sessions reset
// under it, and this run would take its pictures. CHECK_EXIT_OK when none
// holds the client's mark (a mark that cannot be looked at counts as none:
// clients of other makes hold none either).
static int check_claim_no_client(void) {
    uint32_t holder = 0;
    if (plat_mark_query(WIRE_NAME_CLIENT_MARK, &holder) != PLAT_MARK_HELD)
        return CHECK_EXIT_OK;
    holder = check_claim_holder(WIRE_NAME_CLIENT_MARK, holder);
    char who[40];
    check_claim_who(holder, who, sizeof who);
    fprintf(stderr,
            "zendral-check: the client (%s) is connected to the server of this object session; "
            "nothing was sent. Close it, or give this run a KOBJ_SESSION (and a server) of its "
            "own\n",
            who);
    snprintf(check_claim_why, sizeof check_claim_why, "the client (%s) uses this object session",
             who);
    return CHECK_EXIT_DISTURBED;
}

// Takes this run's own mark; CHECK_EXIT_DISTURBED when another run holds it.
static int check_claim_run_mark(void) {
    uint32_t holder = 0;
    check_run_mark = plat_mark_take(CHECK_RUN_MARK, &holder);
    if (check_run_mark != NULL)
        return CHECK_EXIT_OK;
    if (holder == 0 && plat_mark_query(CHECK_RUN_MARK, &holder) != PLAT_MARK_HELD) {
        fprintf(stderr,
                "zendral-check: warning: %s: another run in this object session would not be "
                "noticed\n",
                plat_last_error());
        return CHECK_EXIT_OK;
    }
    holder = check_claim_holder(CHECK_RUN_MARK, holder);
    char who[40];
    check_claim_who(holder, who, sizeof who);
    snprintf(check_claim_why, sizeof check_claim_why,
             "another zendral-check run uses this object session");
    fprintf(stderr,
            "zendral-check: another zendral-check run (%s) uses the server of this object "
            "session; nothing was sent. Give each run a KOBJ_SESSION (and a server) of its own, "
            "or run them one after another\n",
            who);
    return CHECK_EXIT_DISTURBED;
}

int check_session_claim(void) {
    if (check_run_mark != NULL)
        return CHECK_EXIT_OK;
    int code = check_claim_run_mark();
    // Taken first, so that a client is looked for by one run at a time.
    if (code == CHECK_EXIT_OK)
        code = check_claim_no_client();
    if (code != CHECK_EXIT_OK)
        check_session_unclaim();
    return code;
}

const char *check_session_claim_why(void) {
    return check_claim_why;
}

void check_session_unclaim(void) {
    plat_mark_release(check_run_mark);
    check_run_mark = NULL;
}
