// Process-wide state of the application shell that the worker threads read:
// the main window, its drawing target, and the user's stream choice.
//
// It sits below link/ and display/ so that the feeder and the display code
// can read it without reaching up into app/: app/ writes it (zendral-check's
// session in its place), the workers only read it. Holds data only; no
// behaviour.
#ifndef ZENDRAL_STATE_SHELL_STATE_H
#define ZENDRAL_STATE_SHELL_STATE_H

#include "platform/ui.h"

#include <stdint.h>

// Size of the file-name buffer of the open-file dialog, in bytes.
#define STREAM_FILE_NAME_SIZE 2048

// The one top-level window; owner of every message box. Set by start-up on
// the GUI thread before any worker exists; NULL in tests without a window.
extern PlatWindow *MainWindow;
// Drawing target of the main window's client area, got once at start-up
// and kept for the whole run; drawn into from the GUI and display threads.
extern PlatDC *WindowDC;
// Code of the chosen stream kind (a StreamKindCode of wire/shared_block.h),
// 0 at start. Written by the file buttons on the GUI thread (by zendral-check's
// main thread before it starts the feeder), read by the feeder when a session
// starts.
extern volatile uint32_t StreamKind;
// NUL-terminated path of the chosen stream file, empty at start. Written by
// the file dialog on the GUI thread (by zendral-check's main thread before it
// starts the feeder), read by the feeder when a session starts.
extern char StreamFileName[STREAM_FILE_NAME_SIZE];

#endif
