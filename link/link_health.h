// Whether the objects shared with the server are still sound. Another
// process can cut the shared block or a named event short under our view
// (see plat_block_view_broken); from then on nothing written or read there
// reaches the server, and the client treats the server as gone.
#ifndef ZENDRAL_LINK_LINK_HEALTH_H
#define ZENDRAL_LINK_LINK_HEALTH_H

#include "platform/ui.h"

#include <stdint.h>

// Fixed text shown when the link broke.
#define LINK_TEXT_SERVER_GONE "Lost the connection to the server!"

// 1 when the block or one of the five named events has been cut short
// since the client connected; 0 while they are sound or not connected.
// Looks at the objects' sizes now (a few system calls). Any thread.
int32_t LinkBroken(void);

// Shows LINK_TEXT_SERVER_GONE in a message box owned by `owner`. A running
// session shows it once however many of its threads notice (`once` 1); the
// feeder's check before a new session shows it again (`once` 0), as the
// answer to that Step.
void LinkReportGone(PlatWindow *owner, int once);

// Forgets that the message was shown: the next connection starts afresh.
// Called by DisconnectFromServer().
void LinkHealthForget(void);

#endif
