// Whether the server on the other end of the link is still there. Two ways
// it can go: another process cuts the shared block or a named event short
// under our view (see plat_block_view_broken), after which nothing written
// or read there reaches the server; or the server's process ends, which the
// client tells by the presence mark the server holds while it lives
// (WIRE_NAME_SERVER_MARK). A server that held no mark when we connected (a
// server of another make) is only ever found gone by a cut.
#ifndef ZENDRAL_LINK_LINK_HEALTH_H
#define ZENDRAL_LINK_LINK_HEALTH_H

#include "link/link_report.h"
#include "platform/kernel.h"
#include "platform/ui.h"

#include <stdint.h>

// Fixed text shown when the link broke.
#define LINK_TEXT_SERVER_GONE "Lost the connection to the server!"

// How often, at most, the five events and the server's mark are looked at
// (five fstats and a lock test), in ms.
#define LINK_HEALTH_LOOK_MS 100u
// Step of the waits for the server's answers (LinkWaitAny), in ms: how soon
// a worker waiting for an answer notices that the server has gone.
#define LINK_WATCH_MS 250u

// LinkWaitAny's result when the link broke during the wait.
#define LINK_WAIT_BROKEN (-10)

// 0 while the link is sound (or not connected); else why it is not:
// LINK_OUTCOME_LINK_CUT (the block or one of the five named events has been
// cut short) or LINK_OUTCOME_SERVER_ENDED (the server's process held its
// mark at connect and holds it no more). Once broken, stays broken until
// DisconnectFromServer. The block is asked on every call (one fstat); the
// events and the mark every LINK_HEALTH_LOOK_MS or when a cut was counted.
// Any thread.
int32_t LinkBroken(void);

// Reports why the link broke (LinkBroken's last finding; text
// LINK_TEXT_SERVER_GONE) to `owner` through the report hook. A running
// session reports it once however many of its threads notice (`once` 1);
// the feeder's check before a new session reports it again (`once` 0), as
// the answer to that Step.
void LinkReportGone(PlatWindow *owner, int once);

// plat_wait_any over the handles without a time-out, for the waits of the
// feeder and the display thread on the server's answer. With the server's
// mark seen at connect, waits in steps of LINK_WATCH_MS and returns
// LINK_WAIT_BROKEN once LinkBroken() says the server has gone; without it,
// one plain wait as before.
int32_t LinkWaitAny(uint32_t count, const PlatHandle *handles);

// Looks for the server's presence mark; called by ConnectToServer() once
// connected. 1 when the server holds it (its end will be noticed), else 0.
int32_t LinkHealthBegin(void);

// Forgets what was found and reported: the next connection starts afresh.
// Called by DisconnectFromServer().
void LinkHealthForget(void);

#endif
