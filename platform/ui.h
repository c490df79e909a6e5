// User-interface layer: the main window, its push buttons, message boxes, the
// open-file dialog and bitmap drawing.
//
// Messages reach a window procedure with the meanings of the desktop system
// the client was designed for (create, command, mouse wheel, paint, destroy),
// so the window procedure reads the same on every backend.
//
// Backends: platform/linux (GTK 3) and platform/win32 (the desktop system's
// own window, GDI and common dialog) for the real program; the tests and
// benchmarks link a recording one (tests/support/ui_headless*), which keeps
// what would be shown and drawn.
#ifndef ZENDRAL_PLATFORM_UI_H
#define ZENDRAL_PLATFORM_UI_H

#include "platform/kernel.h"

#include <stddef.h>
#include <stdint.h>

typedef struct PlatWindow PlatWindow; // a top-level window or a child control
typedef struct PlatDC PlatDC;         // drawing target of a window's client area
typedef struct PlatIcon PlatIcon;     // an icon loaded from the program's resources

// The three values a message carries besides its number, and a window
// procedure's result; pointer-sized, as on the desktop system.
typedef uintptr_t PlatWParam;
typedef intptr_t PlatLParam;
typedef intptr_t PlatResult;

typedef PlatResult (*PlatWindowProc)(PlatWindow *window, uint32_t message, PlatWParam wparam,
                                     PlatLParam lparam);

// The 40-byte bitmap description that goes with a 24-bit bottom-up BGR
// pixel array: the classic device-independent bitmap info header, field for
// field, little-endian.
typedef struct PlatBitmapHeader {
    uint32_t biSize; // 40
    int32_t biWidth;
    int32_t biHeight; // positive: rows stored bottom-up
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression; // PLAT_BI_RGB
    uint32_t biSizeImage;   // bytes of pixel rows, stride x height
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} PlatBitmapHeader;
static_assert(sizeof(PlatBitmapHeader) == 40, "bitmap header is 40 bytes");

#define PLAT_BI_RGB 0u

// Bytes per row of such a bitmap: 3 x width rounded up to a multiple of 4.
// In 64 bits, so that no header's width can make it wrap.
static inline uint64_t plat_bitmap_stride(uint64_t width) {
    return (3u * width + 3u) & ~(uint64_t)3u;
}

// ---- messages ---------------------------------------------------------------

// Message numbers, with the values of the desktop system.
#define PLAT_WM_CREATE 0x0001u     // sent once while the window is being created
#define PLAT_WM_DESTROY 0x0002u    // sent while the window is going away
#define PLAT_WM_PAINT 0x000Fu      // the client area needs drawing
#define PLAT_WM_CLOSE 0x0010u      // the user asked to close; default: destroy the window
#define PLAT_WM_QUIT 0x0012u       // ends the message loop; wparam is the quit code
#define PLAT_WM_SETICON 0x0080u    // wparam PLAT_ICON_SMALL / PLAT_ICON_BIG, lparam the PlatIcon *
#define PLAT_WM_COMMAND 0x0111u    // a button was pressed: low 16 bits of wparam = its id
#define PLAT_WM_MOUSEWHEEL 0x020Au // high 16 bits of wparam = signed delta

#define PLAT_LOWORD(w) ((uint16_t)((uintptr_t)(w)&0xFFFFu))
#define PLAT_HIWORD(w) ((uint16_t)(((uintptr_t)(w) >> 16) & 0xFFFFu))
// The wheel delta of a PLAT_WM_MOUSEWHEEL wparam.
#define PLAT_WHEEL_DELTA(w) ((int16_t)PLAT_HIWORD(w))
// One notch of the wheel; a notch turned towards the user is -PLAT_WHEEL_NOTCH.
#define PLAT_WHEEL_NOTCH 120
// Builds a wparam from its low and high 16 bits.
#define PLAT_MAKE_WPARAM(lo, hi)                                                                   \
    ((PlatWParam)(((uint32_t)(uint16_t)(lo)) | ((uint32_t)(uint16_t)(hi) << 16)))

#define PLAT_ICON_SMALL 0u
#define PLAT_ICON_BIG 1u

// ---- window classes and windows -----------------------------------------------

// Window style bits, with the values of the desktop system.
#define PLAT_WS_OVERLAPPEDWINDOW 0x00CF0000u // title bar, system menu, sizing frame, min/max
#define PLAT_WS_CLIPCHILDREN 0x02000000u     // the parent's drawing leaves its children out
#define PLAT_WS_VISIBLE 0x10000000u          // shown from its creation
#define PLAT_WS_CHILD 0x40000000u            // a control inside its parent's client area

// System colours a class may take as its background.
#define PLAT_COLOR_BTNFACE 15u // the face colour of buttons and dialogs

// The class name of push buttons, for plat_create_window.
#define PLAT_BUTTON_CLASS "button"

typedef struct PlatWindowClass {
    uint32_t style;        // class style bits; 0 = none
    PlatWindowProc proc;   // window procedure of every window of the class
    int32_t class_extra;   // extra bytes per class; 0
    int32_t window_extra;  // extra bytes per window; 0
    void *instance;        // the module that owns the class (plat_module_instance)
    PlatIcon *icon;        // class icon; NULL = none
    void *cursor;          // NULL = none
    uint32_t background;   // PLAT_COLOR_* system colour of the background
    const char *menu_name; // NULL = none
    const char *class_name;
} PlatWindowClass;

typedef struct PlatRect {
    int32_t left, top, right, bottom;
} PlatRect;

// The program's own module, for classes and resources.
void *plat_module_instance(void);

// The window system cannot be reached at all (no display to open): no
// window and no box can be shown. plat_ui_last_error is then one line for
// the user that says so and what was looked at.
#define PLAT_NO_DISPLAY (-2)

// Registers a window class. PLAT_OK, PLAT_NO_DISPLAY, or PLAT_ERROR (see
// plat_ui_last_error). The first call of the UI's that can fail to reach
// the window system.
int plat_register_class(const PlatWindowClass *window_class);

// Creates a window of a registered class, or a child push button with the
// class PLAT_BUTTON_CLASS. x, y, width and height are the outer rectangle
// (screen coordinates for a top-level window, client coordinates of the
// parent for a child). For a child, `id` is its control id, which its
// PLAT_WM_COMMAND carries. The class's procedure gets PLAT_WM_CREATE before
// this returns; a window with PLAT_WS_VISIBLE is shown afterwards. NULL on
// failure.
PlatWindow *plat_create_window(uint32_t ex_style, const char *class_name, const char *title,
                               uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                               PlatWindow *parent, uint32_t id, void *instance, void *create_param);

// Sends PLAT_WM_DESTROY to the window's procedure, then destroys it and its
// children. GUI thread only.
void plat_destroy_window(PlatWindow *window);

// Outer rectangle in screen coordinates, frame and title bar included.
int plat_get_window_rect(PlatWindow *window, PlatRect *out);
// Client rectangle: left and top are 0, right and bottom its size.
int plat_get_client_rect(PlatWindow *window, PlatRect *out);
// Moves and resizes the outer rectangle; repaint non-zero redraws it.
int plat_move_window(PlatWindow *window, int32_t x, int32_t y, int32_t width, int32_t height,
                     int repaint);

// Loads icon resource `resource_id` of the module; NULL when it has none.
PlatIcon *plat_load_icon(void *instance, uint32_t resource_id);

// Calls the window's procedure at once, on this thread, and returns its
// result. GUI thread only.
PlatResult plat_send_message(PlatWindow *window, uint32_t message, PlatWParam wparam,
                             PlatLParam lparam);

// The default processing every window procedure ends with: PLAT_WM_CLOSE
// destroys the window, PLAT_WM_SETICON sets the icon, PLAT_WM_PAINT
// validates the client area; everything else returns 0.
PlatResult plat_def_window_proc(PlatWindow *window, uint32_t message, PlatWParam wparam,
                                PlatLParam lparam);

// The drawing target of the window's client area. It stays valid until the
// window is destroyed; drawing into it afterwards does nothing.
PlatDC *plat_get_dc(PlatWindow *window);

// Painting inside PLAT_WM_PAINT: begin validates the area to be drawn and
// gives a drawing target for it; end closes the painting.
typedef struct PlatPaint {
    PlatDC *dc;
    PlatRect area; // the part of the client area that needs drawing
} PlatPaint;
PlatDC *plat_begin_paint(PlatWindow *window, PlatPaint *paint);
void plat_end_paint(PlatWindow *window, const PlatPaint *paint);

// Runs the message loop of the GUI thread until PLAT_WM_QUIT arrives and
// returns its code.
int32_t plat_run_message_loop(void);

// Ends the message loop with `code` once control returns to it.
void plat_post_quit(int32_t code);

// From now on, message boxes asked for by threads other than the GUI thread
// return at once, and those already open are closed. Called when the main
// window goes away, so that no worker stays blocked in a box that nobody
// can answer. GUI thread only.
void plat_dismiss_worker_messages(void);

// Waits like plat_wait_all, for threads (or manual-reset events). On the GUI
// thread, a message box a worker thread asks for meanwhile is shown at once
// and can be answered, so a worker that reports before it ends does not
// hold the wait up; the window procedures are not called during the wait
// (what the window system asks of them meanwhile is handed over after it).
// Elsewhere, and on backends where a worker shows its own box, it is
// plat_wait_all.
int32_t plat_ui_wait_all(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms);

// Message of the last failed call of this layer, naming the call. Never NULL.
const char *plat_ui_last_error(void);

// ---- the open-file dialog -----------------------------------------------------

// Flags of the open-file dialog, with the values of the desktop system.
#define PLAT_OFN_HIDEREADONLY 0x00000004u     // no read-only check box
#define PLAT_OFN_ALLOWMULTISELECT 0x00000200u // several files may be chosen
#define PLAT_OFN_FILEMUSTEXIST 0x00001000u    // only names of existing files
#define PLAT_OFN_EXPLORER 0x00080000u         // the modern dialog

// The record size the program gives: the record's earlier, shorter layout,
// without the three trailing fields of the newer one.
#define PLAT_OPENFILENAME_SIZE 76u

// The dialog record, field for field as on the desktop system (whose 32-bit
// layout is PLAT_OPENFILENAME_SIZE bytes).
typedef struct PlatOpenFileName {
    uint32_t struct_size; // PLAT_OPENFILENAME_SIZE
    PlatWindow *owner;    // the dialog is modal to it
    void *instance;       // none
    const char *filter;   // pairs of NUL-ended strings (description, patterns "*.a;*.b"),
                          // ended by one more NUL
    char *custom_filter;  // none
    uint32_t custom_filter_max;
    uint32_t filter_index; // 1 = the first pair
    char *file;            // in: initial name; out: the choice (see plat_get_open_file_name)
    uint32_t file_max;     // bytes of `file`
    char *file_title;      // none
    uint32_t file_title_max;
    const char *initial_dir;   // NULL: the dialog chooses
    const char *title;         // NULL: the dialog's default title
    uint32_t flags;            // PLAT_OFN_*
    uint16_t file_offset;      // out: offset of the (first) file name in `file`
    uint16_t file_extension;   // out: offset of the extension in `file`, 0 if none
    const char *default_ext;   // none
    intptr_t custom_data;      // none
    void *hook;                // none
    const char *template_name; // none
} PlatOpenFileName;
static_assert(sizeof(void *) != 4 || sizeof(PlatOpenFileName) == PLAT_OPENFILENAME_SIZE,
              "the 32-bit record has the short layout");

// Shows the modal open-file dialog. On confirm the `file` buffer holds the
// full path of a single choice; for several files the folder, then each
// name, every string NUL-ended and the whole ended by one more NUL. Returns
// non-zero on confirm, 0 when cancelled or failed (a choice that does not
// fit `file_max` bytes fails and leaves the buffer empty). GUI thread only.
int32_t plat_get_open_file_name(PlatOpenFileName *record);

// Shows a modal message box owned by `owner` (may be NULL) with the caption
// "Client", the text, an OK button only and no icon. Callable from the GUI
// thread and from worker threads; returns when the user has closed it.
void plat_show_message(PlatWindow *owner, const char *text);

// Draws a 24-bit BGR bitmap described by `header` into `dc`: destination
// (dest_x, dest_y), `width` x `height` pixels from source (src_x, src_y),
// scan lines start_scan .. start_scan+scan_count-1 of `bits`. Unscaled and
// clipped by the window. Callable from any thread: the pixels are copied
// before it returns, so the caller may rewrite them at once.
void plat_draw_bitmap(PlatDC *dc, int32_t dest_x, int32_t dest_y, uint32_t width, uint32_t height,
                      int32_t src_x, int32_t src_y, uint32_t start_scan, uint32_t scan_count,
                      const void *bits, const PlatBitmapHeader *header);

#endif
