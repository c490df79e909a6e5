// The link's failure reports: outcome codes, their texts and the hook.
#include "link/link_report.h"

#include "link/feeder.h"
#include "link/link_health.h"
#include "link/server_link.h"

// Static storage starts this as NULL, so reports are dropped until a hook is installed.
LinkReportHook LinkReport;

const char *LinkOutcomeText(LinkOutcome outcome) {
    switch (outcome) {
    case LINK_OUTCOME_NO_SHARED_MEMORY:
        return LINK_TEXT_NO_SHARED_MEMORY;
    case LINK_OUTCOME_SERVER_NOT_RUNNING:
        return LINK_TEXT_SERVER_NOT_RUNNING;
    case LINK_OUTCOME_NO_EVENTS:
        return LINK_TEXT_NO_EVENTS;
    case LINK_OUTCOME_NO_RESET_ACK:
        return LINK_TEXT_NO_RESET_ACK;
    case LINK_OUTCOME_OPEN_FAILED:
        return FEEDER_TEXT_OPEN_FAILED;
    // Both causes share one text; only the outcome code tells them apart.
    case LINK_OUTCOME_LINK_CUT:
    case LINK_OUTCOME_SERVER_ENDED:
        return LINK_TEXT_SERVER_GONE;
    }
    // Reached by values outside the enum, such as 0, which keeps the result non-NULL.
    return "Unknown link failure!";
}

void LinkReportFailure(PlatWindow *owner, LinkOutcome outcome) {
    // The test and the call use the same copy; a hook that blocks holds up the reporting thread.
    LinkReportHook hook = LinkReport;
    if (hook != NULL)
        hook(owner, outcome, LinkOutcomeText(outcome));
}
