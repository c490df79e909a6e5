// zendral-check: the run's presence mark in its object session.
#include "check/session/check_session_claim.h"

#include "check/model/check_exit.h"
#include "platform/kernel.h"

#include <stdio.h>

// How long a second run waits for the holder's process id to be written
// (the holder writes it right after taking the lock), and the step, in ms.
#define CHECK_CLAIM_PID_WAIT_MS 200u
#define CHECK_CLAIM_PID_STEP_MS 10u

// The mark while this run holds it; main thread.
static PlatMark *check_run_mark;

// The holder's id, given a moment to appear; 0 when it does not.
static uint32_t check_claim_holder(uint32_t holder) {
    for (uint32_t waited = 0; holder == 0 && waited < CHECK_CLAIM_PID_WAIT_MS;
         waited += CHECK_CLAIM_PID_STEP_MS) {
        plat_sleep_ms(CHECK_CLAIM_PID_STEP_MS);
        if (plat_mark_query(CHECK_RUN_MARK, &holder) != PLAT_MARK_HELD)
            return 0;
    }
    return holder;
}

int check_session_claim(void) {
    if (check_run_mark != NULL)
        return CHECK_EXIT_OK;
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
    holder = check_claim_holder(holder);
    char who[32] = "a process whose id is not known";
    if (holder != 0)
        snprintf(who, sizeof who, "process %u", (unsigned)holder);
    fprintf(stderr,
            "zendral-check: another zendral-check run (%s) uses the server of this object "
            "session; nothing was sent. Give each run a KOBJ_SESSION (and a server) of its own, "
            "or run them one after another\n",
            who);
    return CHECK_EXIT_DISTURBED;
}

void check_session_unclaim(void) {
    plat_mark_release(check_run_mark);
    check_run_mark = NULL;
}
