// Test-side view of the headless UI backend: what would have been shown and
// drawn. All functions are thread-safe.
#ifndef ZENDRAL_TESTS_SUPPORT_UI_HEADLESS_H
#define ZENDRAL_TESTS_SUPPORT_UI_HEADLESS_H

#include "platform/ui.h"

#include <stddef.h>
#include <stdint.h>

#define HEADLESS_TEXT_MAX 512

typedef struct HeadlessMessage {
    PlatWindow *owner;
    char caption[64];
    char text[HEADLESS_TEXT_MAX];
} HeadlessMessage;

typedef struct HeadlessDraw {
    PlatDC *dc;
    int32_t dest_x, dest_y;
    uint32_t width, height;
    int32_t src_x, src_y;
    uint32_t start_scan, scan_count;
    PlatBitmapHeader header;
    const uint8_t *pixels; // copy of header.biSizeImage bytes, owned by the backend
    size_t pixel_bytes;
} HeadlessDraw;

// Forgets every recorded message and drawing.
void headless_reset(void);

uint32_t headless_message_count(void);
// Copies message i (0 = oldest) into *out; 0 on success, -1 if out of range.
int headless_message_get(uint32_t i, HeadlessMessage *out);

// Called (on the caller's thread) for every message box before it is
// recorded as closed; lets a test keep a box "open". NULL: close at once.
typedef void (*HeadlessMessageHook)(const HeadlessMessage *message);
void headless_set_message_hook(HeadlessMessageHook hook);

uint32_t headless_draw_count(void);
// The newest drawing; valid until the next draw or reset. NULL if none.
const HeadlessDraw *headless_last_draw(void);

// ---- windows, the message loop and dialogs ----------------------------------
//
// The headless backend keeps windows as records. A top-level window gets a
// simulated frame of HEADLESS_FRAME_* pixels, so that the outer and the client
// rectangle differ as on a real desktop. The message loop (run by the code
// under test, on its GUI thread) dispatches what tests post with the hooks
// below.

#define HEADLESS_FRAME_SIDE 8 // left, right and bottom border, px
#define HEADLESS_FRAME_TOP 31 // title bar and top border, px
#define HEADLESS_TITLE_MAX 128

typedef struct HeadlessClass {
    PlatWindowClass wc; // as registered (class_name points into name)
    char name[HEADLESS_TITLE_MAX];
} HeadlessClass;

typedef struct HeadlessWindow {
    PlatWindow *handle;
    char class_name[HEADLESS_TITLE_MAX];
    char title[HEADLESS_TITLE_MAX];
    uint32_t ex_style, style;
    PlatRect rect;   // outer: screen coordinates, or the parent's client ones
    PlatRect client; // 0, 0, width, height
    PlatWindow *parent;
    uint32_t id;
    int destroyed;
    PlatIcon *icon_small, *icon_big; // set by PLAT_WM_SETICON
    uint32_t icon_sets;              // number of PLAT_WM_SETICON received
    uint32_t paints;                 // plat_begin_paint calls
} HeadlessWindow;

// One open-file dialog as it was shown.
typedef struct HeadlessDialog {
    PlatOpenFileName record; // copy of the record as passed
    char filter[256];        // copy of the filter list, up to its closing NUL
    size_t filter_size;      // bytes of the list, the closing NUL included
    char file_at_show[64];   // the first bytes of the file buffer when shown
    int32_t result;          // what the dialog returned
} HeadlessDialog;

// Forgets windows, classes, dialogs, scripts, the journal and queued
// messages, and everything headless_reset() forgets. Call between tests,
// with no loop running.
void headless_ui_reset(void);

// The journal: one line per call of this layer, in call order, e.g.
// "register_class Application", "create_window Application", "move_window",
// "set_icon small", "get_dc", "message_box", "loop_start", "loop_end".
// Index of the first entry starting with `prefix`, or -1.
int32_t headless_journal_find(const char *prefix);

// Called (on the calling thread, no lock held) for each journal entry as it
// is made; lets a test look at the program's state at that moment.
typedef void (*HeadlessCallHook)(const char *entry);
void headless_set_call_hook(HeadlessCallHook hook);

// Makes the next call of plat_register_class ("register_class"; with
// "no_display" it finds no display) or plat_create_window ("create_window")
// fail. NULL clears.
void headless_fail_call(const char *call);

uint32_t headless_class_count(void);
int headless_class_get(uint32_t i, HeadlessClass *out);

uint32_t headless_window_count(void); // every window ever created, children included
int headless_window_get(uint32_t i, HeadlessWindow *out);
// The first top-level window created, or NULL.
PlatWindow *headless_main_window(void);
// Record of a window by handle; -1 if unknown.
int headless_window_find(PlatWindow *window, HeadlessWindow *out);

// Scripts the answer of the next open-file dialog: cancel, or confirm with
// `result` copied into the file buffer (result_size bytes, so a several-file
// answer can carry its inner NULs). Answers are used in order; with none
// scripted a dialog is cancelled.
void headless_script_dialog_cancel(void);
void headless_script_dialog_confirm(const char *result, size_t result_size);
uint32_t headless_dialog_count(void);
int headless_dialog_get(uint32_t i, HeadlessDialog *out);

// Number of plat_dismiss_worker_messages calls.
uint32_t headless_dismiss_count(void);

// Waits until the message loop runs (or has run); 0, or -1 after timeout_ms.
int headless_wait_for_loop(uint32_t timeout_ms);

// Posts a message to `window` (NULL: the main window) and waits until the
// loop has dispatched it. 0, or -1 when it was not dispatched within
// timeout_ms (the message may still be dispatched later).
int headless_send(PlatWindow *window, uint32_t message, PlatWParam wparam, PlatLParam lparam,
                  uint32_t timeout_ms);

// Shorthands: a button's command, a wheel turn, a paint, a close (which the
// default processing turns into the window's destruction).
int headless_command(uint32_t id, uint32_t timeout_ms);
int headless_wheel(int16_t delta, uint32_t timeout_ms);
int headless_paint(uint32_t timeout_ms);
int headless_close(uint32_t timeout_ms);

#endif
