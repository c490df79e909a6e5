// Stream sessions: starting, stepping and stopping the feeder and display
// threads. Everything here runs on the GUI thread.
#ifndef ZENDRAL_APP_SESSION_H
#define ZENDRAL_APP_SESSION_H

#include "platform/kernel.h"
#include "platform/ui.h"

#include <stdint.h>

// Pause between starting the feeder and the display thread, in ms.
#define SESSION_DISPLAY_DELAY_MS 300u
// Longest wait for both threads in StopSession, in ms.
#define SESSION_STOP_WAIT_MS 3000u

// Texts shown when a worker thread cannot be started.
#define SESSION_TEXT_NO_FEEDER "Could not start the feeder thread."
#define SESSION_TEXT_NO_DISPLAY "Could not start the display thread."

// Handle of the last feeder thread started, PLAT_NO_HANDLE before the
// first. Written and read on the GUI thread only.
extern PlatHandle FeederThreadHandle;
// Handle of the last display thread started, PLAT_NO_HANDLE before the
// first. Written and read on the GUI thread only.
extern PlatHandle DisplayThreadHandle;

// Starts a thread; plat_thread_start unless a test puts its own here. Set
// before the message loop runs.
extern PlatHandle (*SessionThreadStart)(PlatThreadEntry entry, void *arg);

// Signals StepEvent while a feeder thread runs, else StartSession.
void StepOrStart(void);

// Starts a feeder thread, then after SESSION_DISPLAY_DELAY_MS a display
// thread unless one still runs. A thread that cannot be started is reported
// in a message box and the program goes on.
void StartSession(void);

// Stops both threads (waiting at most SESSION_STOP_WAIT_MS), resets the
// three private events, signals QorStopDecoding and awaits the server's
// acknowledgement, with `owner` owning its message box.
void StopSession(PlatWindow *owner);

// 1 if a thread handle exists and a zero wait does not find it ended.
int32_t SessionThreadRunning(PlatHandle thread);

// Waits up to timeout_ms for every existing worker thread to end. 1 when
// none runs any more, else 0.
int32_t SessionWaitForThreads(uint32_t timeout_ms);

// Closes the handles of ended threads and forgets them. Shutdown only,
// after SessionWaitForThreads has found them ended.
void SessionForgetThreads(void);

#endif
