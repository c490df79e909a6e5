// The link's health: the shared objects checked for a cut, and the one
// message that reports it.
#include "link/link_health.h"

#include "link/server_link.h"
#include "platform/kernel.h"

#include <atomic>

// 1 once LINK_TEXT_SERVER_GONE has been shown; any thread.
static std::atomic<int32_t> link_gone_shown;
// plat_broken_views() when the events were last found sound; any thread.
static std::atomic<uint32_t> link_views_seen;

int32_t LinkBroken(void) {
    if (SharedView == NULL)
        return 0;
    // The block is asked every time (one fstat): it can be cut while we do
    // not touch it. An event's word is touched by every set and wait, and a
    // cut is then counted at once; the five are asked (five fstats) only
    // when the count has moved.
    if (plat_block_view_broken(SharedView))
        return 1;
    uint32_t views = plat_broken_views();
    if (views == link_views_seen.load())
        return 0;
    const PlatHandle named[] = {QorExec, QorDone, QorStopDecoding, QorRequested, QorAvailable};
    for (PlatHandle h : named)
        if (plat_event_broken(h))
            return 1;
    link_views_seen.store(views); // another view of the process, not ours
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
