// Starting and stopping the display thread as the session code does, for
// the tests that run it against a fake or a real server.
#ifndef ZENDRAL_TESTS_DISPLAY_THREAD_CONTROL_H
#define ZENDRAL_TESTS_DISPLAY_THREAD_CONTROL_H

#include "platform/kernel.h"

// Starts DisplayThread; a failure is a test failure and gives PLAT_NO_HANDLE.
PlatHandle fx_display_start(void);

// What StopSession does: stop and step together, wait for the thread (a
// hang bound only), then clear both events. Closes *display and clears it.
void fx_display_stop(PlatHandle *display);

#endif
