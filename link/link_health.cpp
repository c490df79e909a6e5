// The link's health: the shared objects checked for a cut, the server's
// presence mark, and the one report that tells the user.
#include "link/link_health.h"

#include "link/server_link.h"
#include "platform/kernel.h"
#include "wire/object_names.h"

#include <atomic>

// 1 once the server's going has been reported; any thread.
static std::atomic<int32_t> link_gone_shown;
// plat_broken_views() when the events were last found sound; any thread.
static std::atomic<uint32_t> link_views_seen;
// plat_monotonic_ns() of the last look at the events and the mark; any thread.
static std::atomic<uint64_t> link_looked_at;
// 1 when the server held its presence mark at connect; set on the GUI
// thread while connecting, read by any thread.
static std::atomic<int32_t> link_server_marked;
// LinkBroken()'s finding once the link broke (a LinkOutcome), else 0; any thread.
static std::atomic<int32_t> link_broken_why;

// The five events, asked one by one (five fstats).
static int link_event_cut(void) {
    const PlatHandle named[] = {QorExec, QorDone, QorStopDecoding, QorRequested, QorAvailable};
    for (PlatHandle h : named)
        if (plat_event_broken(h))
            return 1;
    return 0;
}

// 1 when the server held its mark at connect and no live process holds it
// now. A failed look (a hostile file under the name) proves nothing.
static int link_server_ended(void) {
    if (!link_server_marked.load())
        return 0;
    uint32_t holder = 0;
    return plat_mark_query(WIRE_NAME_SERVER_MARK, &holder) == PLAT_MARK_FREE;
}

// The slower looks, when a cut was counted somewhere in the process or
// LINK_HEALTH_LOOK_MS have passed: a cut event is counted only when its word
// is touched, and QorRequested and QorStopDecoding can stay untouched for
// as long as the server takes to answer.
static int32_t link_look_deeper(void) {
    const uint64_t now = plat_monotonic_ns();
    const uint32_t views = plat_broken_views();
    const uint64_t last = link_looked_at.load();
    if (views == link_views_seen.load() && now - last < (uint64_t)LINK_HEALTH_LOOK_MS * 1000000u)
        return 0;
    link_looked_at.store(now);
    if (link_event_cut())
        return LINK_OUTCOME_LINK_CUT;
    link_views_seen.store(views); // another view of the process, not ours
    return link_server_ended() ? LINK_OUTCOME_SERVER_ENDED : 0;
}

int32_t LinkBroken(void) {
    if (SharedView == NULL)
        return 0;
    int32_t why = link_broken_why.load();
    if (why != 0)
        return why;
    // The block is asked every time (one fstat): it can be cut while we do
    // not touch it.
    why = plat_block_view_broken(SharedView) ? LINK_OUTCOME_LINK_CUT : link_look_deeper();
    if (why != 0) {
        int32_t none = 0;
        link_broken_why.compare_exchange_strong(none, why);
        return link_broken_why.load();
    }
    return 0;
}

void LinkReportGone(PlatWindow *owner, int once) {
    if (link_gone_shown.exchange(1) != 0 && once)
        return;
    const int32_t why = link_broken_why.load();
    LinkReportFailure(owner, why != 0 ? (LinkOutcome)why : LINK_OUTCOME_LINK_CUT);
}

int32_t LinkWaitAny(uint32_t count, const PlatHandle *handles) {
    if (!link_server_marked.load())
        return plat_wait_any(count, handles, PLAT_INFINITE);
    for (;;) {
        int32_t r = plat_wait_any(count, handles, LINK_WATCH_MS);
        if (r != PLAT_WAIT_TIMEOUT)
            return r;
        if (LinkBroken())
            return LINK_WAIT_BROKEN;
    }
}

int32_t LinkHealthBegin(void) {
    uint32_t holder = 0;
    const int marked = plat_mark_query(WIRE_NAME_SERVER_MARK, &holder) == PLAT_MARK_HELD;
    link_server_marked.store(marked);
    link_looked_at.store(plat_monotonic_ns());
    return marked;
}

void LinkHealthForget(void) {
    link_gone_shown.store(0);
    link_broken_why.store(0);
    link_server_marked.store(0);
}
