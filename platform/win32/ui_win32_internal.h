// Private to the Win32 UI backend. A PlatWindow * is the window's HWND, a
// PlatDC * its HDC and a PlatIcon * an HICON: the layer adds no wrapper, so
// what the window procedure gets and passes on is what the system uses.
#ifndef ZENDRAL_PLATFORM_WIN32_UI_INTERNAL_H
#define ZENDRAL_PLATFORM_WIN32_UI_INTERNAL_H

#include <windows.h>

#include "platform/kernel.h"
#include "platform/ui.h"

// Formats the thread's last UI error (printf style).
void uerr_set(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "call(object): <system text> (error N)" for a GetLastError() code.
void uerr_win(const char *call, const char *object, DWORD err);

// Thread id of the GUI thread: the one that registered the first class.
extern DWORD UiGuiThread;

#define UI_HWND(w) ((HWND)(void *)(w))
#define UI_WINDOW(h) ((PlatWindow *)(void *)(h))

#endif
