// The feeder thread: runs one stream session against the server. It opens
// StreamFileName, sends ResetStream with StreamKind, waits for the reset
// acknowledgement, then hands the file's units to the server one at a time,
// each answered by QorDone, and ends with EndOfStream. FeederStopEvent ends
// it early.
#ifndef ZENDRAL_LINK_FEEDER_H
#define ZENDRAL_LINK_FEEDER_H

#include "platform/kernel.h"

#include <stdint.h>

// Text shown when StreamFileName cannot be opened.
#define FEEDER_TEXT_OPEN_FAILED "Failed to open input file."

// Thread entry for plat_thread_start; the argument is not used. Requires a
// connected server link (ConnectToServer). Returns when the session is over,
// with StreamFile closed and NULL.
void FeederThread(void *unused);

// Optional observer of the command exchange, for tools that time the server
// (zendral-check); NULL in the client, and then nothing changes. Called on
// the feeder thread with answered 0 right before QorExec is set for
// `command`, and with answered 1 once its answer came: QorDone for
// DecodeUnit and EndOfStream; for ResetStream the end of the reset poll,
// after ClientProcessId was written. Set it before the thread starts.
extern void (*FeederCommandHook)(uint32_t command, int answered);

#endif
