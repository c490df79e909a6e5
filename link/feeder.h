// The feeder thread: runs one stream session against the server. It opens
// StreamFileName, sends ResetStream with StreamKind, waits for the reset
// acknowledgement, then hands the file's units to the server one at a time,
// each answered by QorDone, and ends with EndOfStream. FeederStopEvent ends
// it early.
#ifndef ZENDRAL_LINK_FEEDER_H
#define ZENDRAL_LINK_FEEDER_H

#include "platform/kernel.h"

// Text shown when StreamFileName cannot be opened.
#define FEEDER_TEXT_OPEN_FAILED "Failed to open input file."

// Thread entry for plat_thread_start; the argument is not used. Requires a
// connected server link (ConnectToServer). Returns when the session is over,
// with StreamFile closed and NULL.
void FeederThread(void *unused);

#endif
