// StepOrStart, StartSession and StopSession.
#include "app/session.h"

#include "state/shell_state.h"
#include "display/display_thread.h"
#include "link/feeder.h"
#include "link/server_link.h"

PlatHandle FeederThreadHandle;
PlatHandle DisplayThreadHandle;
PlatHandle (*SessionThreadStart)(PlatThreadEntry entry, void *arg) = plat_thread_start;

int32_t SessionThreadRunning(PlatHandle thread) {
    if (thread == PLAT_NO_HANDLE)
        return 0;
    // Anything but "signalled" (a time-out or a failed wait) counts as running.
    return plat_wait_one(thread, 0) != 0;
}

void StepOrStart(void) {
    if (SessionThreadRunning(FeederThreadHandle)) {
        plat_event_set(StepEvent);
        return;
    }
    StartSession();
}

// Replaces *slot with a new thread on `entry`. The old handle belongs to an
// ended thread (the callers only replace ended ones), so it is closed. On
// failure the old handle stays, the user is told, and 0 is returned.
static int session_start_thread(PlatHandle *slot, PlatThreadEntry entry, const char *failure) {
    PlatHandle thread = SessionThreadStart(entry, NULL);
    if (thread == PLAT_NO_HANDLE) {
        plat_show_message(MainWindow, failure);
        return 0;
    }
    plat_close(*slot);
    *slot = thread;
    return 1;
}

void StartSession(void) {
    if (!session_start_thread(&FeederThreadHandle, FeederThread, SESSION_TEXT_NO_FEEDER))
        return;
    plat_sleep_ms(SESSION_DISPLAY_DELAY_MS);
    if (!SessionThreadRunning(DisplayThreadHandle))
        session_start_thread(&DisplayThreadHandle, DisplayThread, SESSION_TEXT_NO_DISPLAY);
}

int32_t SessionWaitForThreads(uint32_t timeout_ms) {
    PlatHandle threads[2];
    uint32_t count = 0;
    if (FeederThreadHandle != PLAT_NO_HANDLE)
        threads[count++] = FeederThreadHandle;
    if (DisplayThreadHandle != PLAT_NO_HANDLE)
        threads[count++] = DisplayThreadHandle;
    // A worker's box can still be answered meanwhile (else a worker that
    // reports before it ends would keep the wait to its time-out).
    return plat_ui_wait_all(count, threads, timeout_ms) == 0;
}

void SessionForgetThreads(void) {
    plat_close(FeederThreadHandle);
    plat_close(DisplayThreadHandle);
    FeederThreadHandle = PLAT_NO_HANDLE;
    DisplayThreadHandle = PLAT_NO_HANDLE;
}

void StopSession(PlatWindow *owner) {
    SignalStopEvents();
    SessionWaitForThreads(SESSION_STOP_WAIT_MS); // goes on when the time is up
    ResetStopEvents();
    plat_event_set(QorStopDecoding);
    AwaitResetAck(owner);
}
