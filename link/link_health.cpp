// The link's health: the shared objects checked for a cut, and the one
// message that reports it.
#include "link/link_health.h"

#include "link/server_link.h"
#include "platform/kernel.h"

#include <atomic>

// 1 once LINK_TEXT_SERVER_GONE has been shown; any thread.
static std::atomic<int32_t> link_gone_shown;

int32_t LinkBroken(void) {
    if (SharedView == NULL)
        return 0;
    if (plat_block_view_broken(SharedView))
        return 1;
    const PlatHandle named[] = {QorExec, QorDone, QorStopDecoding, QorRequested, QorAvailable};
    for (PlatHandle h : named)
        if (plat_event_broken(h))
            return 1;
    return 0;
}

void LinkReportGone(PlatWindow *owner, int once) {
    if (link_gone_shown.exchange(1) != 0 && once)
        return;
    plat_show_message(owner, LINK_TEXT_SERVER_GONE);
}

void LinkHealthForget(void) {
    link_gone_shown.store(0);
}
