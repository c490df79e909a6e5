// zendral-check: the link's failure reports, recorded in order.
#include "check/session/check_session_outcome.h"

#include "platform/kernel.h"

// The reports so far, under check_outcome_lock; written by the feeder
// thread (and the main thread's own reset poll), read by the main thread.
static PlatLock check_outcome_lock = PLAT_LOCK_INIT;
static LinkOutcome check_outcomes[CHECK_OUTCOME_SLOTS];
static const char *check_outcome_texts[CHECK_OUTCOME_SLOTS];
static uint32_t check_outcome_total;

static void check_outcome_record(PlatWindow *owner, LinkOutcome outcome, const char *text) {
    (void)owner; // no window
    plat_lock_acquire(&check_outcome_lock);
    const uint32_t slot = check_outcome_total % CHECK_OUTCOME_SLOTS;
    check_outcomes[slot] = outcome;
    check_outcome_texts[slot] = text; // a fixed text: lives for ever
    check_outcome_total++;
    plat_lock_release(&check_outcome_lock);
}

void check_outcome_install(void) {
    LinkReport = check_outcome_record;
}

uint32_t check_outcome_count(void) {
    plat_lock_acquire(&check_outcome_lock);
    uint32_t n = check_outcome_total;
    plat_lock_release(&check_outcome_lock);
    return n;
}

int check_outcome_get(uint32_t i, LinkOutcome *outcome, const char **text) {
    plat_lock_acquire(&check_outcome_lock);
    int kept = i < check_outcome_total && check_outcome_total - i <= CHECK_OUTCOME_SLOTS;
    if (kept) {
        *outcome = check_outcomes[i % CHECK_OUTCOME_SLOTS];
        *text = check_outcome_texts[i % CHECK_OUTCOME_SLOTS];
    }
    plat_lock_release(&check_outcome_lock);
    return kept;
}
