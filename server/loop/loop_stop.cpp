// How the server is asked to end: a flag the loop reads, and a private event
// that ends the loop's wait at once (a signal alone does not: the platform's
// waits go on through EINTR until their time-out).
#include "server/server.h"
#include "platform/kernel.h"

#ifndef _WIN32
#include <pthread.h>
#endif
#include <signal.h>

std::atomic<int> ServerStopRequested;

// The running loop's stop wake (manual-reset, private), or PLAT_NO_HANDLE
// outside server_run. Guarded by StopWakeLock: set by any thread, made and
// closed by the loop's thread.
static PlatHandle StopWake;
static PlatLock StopWakeLock = PLAT_LOCK_INIT;

void server_request_stop(void) {
    ServerStopRequested = 1;
    plat_lock_acquire(&StopWakeLock);
    if (StopWake != PLAT_NO_HANDLE)
        plat_event_set(StopWake);
    plat_lock_release(&StopWakeLock);
}

PlatHandle loop_stop_wake_open(void) {
    PlatHandle wake = plat_event_create(NULL, 1, 0, NULL);
    plat_lock_acquire(&StopWakeLock);
    StopWake = wake;
    // A stop asked before the event existed still ends the first wait.
    if (wake != PLAT_NO_HANDLE && ServerStopRequested)
        plat_event_set(wake);
    plat_lock_release(&StopWakeLock);
    return wake;
}

void loop_stop_wake_close(PlatHandle wake) {
    plat_lock_acquire(&StopWakeLock);
    StopWake = PLAT_NO_HANDLE;
    plat_lock_release(&StopWakeLock);
    if (wake != PLAT_NO_HANDLE)
        plat_close(wake);
}

#ifdef _WIN32
// Ctrl+C's handler runs on a thread of its own (the console's), never
// inside the loop's thread, so it may take the lock.
static void on_stop_signal(int signal_number) {
    (void)signal_number;
    server_request_stop();
}

int server_catch_stop_signals(void) {
    signal(SIGINT, on_stop_signal);
    signal(SIGTERM, on_stop_signal);
    return 0;
}
#else
static sigset_t
    StopSignals; // SIGINT and SIGTERM, blocked in every thread; written once before any thread

// Takes the stop signals one at a time, outside any signal handler, so
// that asking the loop to end may lock and set an event.
static void stop_signal_thread(void *unused) {
    (void)unused;
    for (;;) {
        int signal_number = 0;
        if (sigwait(&StopSignals, &signal_number) == 0)
            server_request_stop();
    }
}

int server_catch_stop_signals(void) {
    sigemptyset(&StopSignals);
    sigaddset(&StopSignals, SIGINT);
    sigaddset(&StopSignals, SIGTERM);
    signal(SIGPIPE, SIG_IGN);
    if (pthread_sigmask(SIG_BLOCK, &StopSignals, NULL) != 0)
        return -1;
    PlatHandle thread = plat_thread_start(stop_signal_thread, NULL);
    if (thread == PLAT_NO_HANDLE) {
        pthread_sigmask(SIG_UNBLOCK, &StopSignals, NULL);
        return -1;
    }
    plat_close(thread); // it ends with the process
    return 0;
}
#endif
