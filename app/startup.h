// Start-up and shutdown: the program's whole life on the GUI thread.
#ifndef ZENDRAL_APP_STARTUP_H
#define ZENDRAL_APP_STARTUP_H

#include <stdint.h>

#define APP_CLASS_NAME "Application"
#define APP_TITLE "Zendral Client 2.0.0 beta 1"
// Overlapped window, children clipped out of its drawing, visible at once.
#define APP_WINDOW_STYLE 0x12CF0000u
#define APP_WINDOW_X 100
#define APP_WINDOW_Y 100
// The client area's size after start-up, in pixels.
#define APP_CLIENT_WIDTH 640
#define APP_CLIENT_HEIGHT 480
// Resource id of the program's icon.
#define APP_ICON_ID 101u

// Exit code when the program cannot even start (no window class, no window,
// no events). A connection that finds no server ends with 0.
#define APP_EXIT_START_FAILED 1

// Longest extra wait at shutdown for worker threads that outlived
// StopSession, in ms.
#define APP_SHUTDOWN_WAIT_MS 3000u

#define APP_TEXT_NO_CLASS "Could not register the main window's class."
#define APP_TEXT_NO_WINDOW "Could not create the main window."

// Connects to the server; ConnectToServer unless a test puts its own here.
extern int32_t (*AppConnect)(void);

// Builds the colour tables, makes the window, connects to the server, runs
// the message loop and releases everything. Returns the process exit code.
int32_t AppMain(void *instance);

#endif
