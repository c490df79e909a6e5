// Shared between the GTK backend's files; nothing outside them sees it.
#ifndef ZENDRAL_PLATFORM_LINUX_UI_GTK_INTERNAL_H
#define ZENDRAL_PLATFORM_LINUX_UI_GTK_INTERNAL_H

#include "platform/ui.h"

#include <gtk/gtk.h>
#include <stdint.h>

// The largest backing picture a window keeps, per side, in pixels; drawing
// beyond it is clipped like drawing beyond the screen.
#define GTK_BACKING_MAX 4096

struct PlatDC {
    PlatWindow *window;
};

struct PlatIcon {
    GList *pixbufs; // GdkPixbuf *, every size of the icon
};

// Windows are never freed, so a PlatDC or PlatWindow held by a worker thread
// stays a valid address after the window is gone; `destroyed` says so.
struct PlatWindow {
    GtkWidget *widget;   // GtkWindow (top level) or GtkButton (child)
    GtkWidget *client;   // top level: the client area (a GtkLayout), holding the buttons
    PlatWindow *parent;  // NULL for a top-level window
    PlatWindowProc proc; // top level: its class's procedure
    uint32_t id;         // child: control id
    uint32_t style;
    int destroyed;     // GUI thread writes, under gtk_draw_lock
    double scroll_sum; // smooth scrolling not yet turned into notches
    PlatDC dc;
    // What has been drawn into the client area: opaque ARGB pixels, alpha 0
    // where nothing was drawn. Guarded by gtk_draw_lock; written by any
    // thread, shown by the GUI thread.
    uint32_t *backing;
    int32_t backing_w, backing_h;
    int redraw_queued; // an idle redraw is pending; under gtk_draw_lock
    // Client pixels, right and bottom exclusive, empty when right <= left;
    // under gtk_draw_lock. `fresh`: drawn and not yet shown by a painting
    // that covered it all, so a repaint must not erase it. `to_show`: drawn
    // since the last idle redraw, which queues a redraw of just that area.
    PlatRect fresh;
    PlatRect to_show;
    // Top level: where its outer rectangle was on the screen when it was
    // last hidden (had_place 1), for a box that comes while it closes.
    PlatRect last_place;
    int had_place;
};

// With on 1, the window procedures are held from now on: the window
// system's events for the windows do not reach them but are kept (paint,
// close, command, wheel) and handed over, in order, once the GUI thread is
// back in its main loop after gtk_hold_messages(0). Used while the GUI
// thread waits inside a window procedure, so that it is never entered a
// second time. Calls nest. GUI thread.
void gtk_hold_messages(int on);
// 1 while held.
int gtk_messages_held(void);

// 1 once GTK is up on the GUI thread, else 0 (no display).
int gtk_ui_ready(void);
// Brings GTK up on the calling thread, which becomes the GUI thread.
// PLAT_OK, PLAT_NO_DISPLAY (the error line says which variables were
// looked at), or PLAT_ERROR when called on another thread than the GUI
// thread.
int gtk_ui_init(void);
// 1 on the GUI thread.
int gtk_ui_on_gui_thread(void);
void gtk_ui_set_error(const char *call, const char *why);

// Guards every window's backing picture and its `destroyed` flag.
void gtk_draw_lock(void);
void gtk_draw_unlock(void);
// 1 while the GUI thread dispatches PLAT_WM_PAINT (drawing then needs no
// further redraw: the painting shows the backing picture right after).
extern int gtk_in_paint;
// 1 if plat_draw_bitmap can draw a bitmap with this header: 24-bit BI_RGB,
// a positive width and a non-zero height (negative: rows top-down).
int gtk_bitmap_drawable(const PlatBitmapHeader *header);
// The drawing itself, on a plain dst_w x dst_h picture of opaque ARGB
// pixels: the arguments of plat_draw_bitmap, clipped by the picture, the
// bitmap and the scan lines passed. Reads no byte outside the scan lines
// given (nor past biSizeImage when it is set).
void gtk_blit_bitmap(uint32_t *dst, int32_t dst_w, int32_t dst_h, int32_t dest_x, int32_t dest_y,
                     uint32_t width, uint32_t height, int32_t src_x, int32_t src_y,
                     uint32_t start_scan, uint32_t scan_count, const uint8_t *bits,
                     const PlatBitmapHeader *header);
// Writes the open-file dialog's choice (file names, in the file system's
// encoding) into the record's buffer: one file as its full path; several as
// the folder, then the names, each NUL-ended, and one more NUL. Files from
// more than one folder cannot be written that way; then only the first
// counts. Sets file_offset and file_extension. 0, or -1 when the buffer is
// too small, which leaves it empty.
int gtk_dialog_store(PlatOpenFileName *record, GSList *files);
// 1 if the file name (no folder) matches one of the dialog's patterns
// ("*.m2v;*.mp2"; * and ? as wildcards) the way the desktop system matches
// them: without regard to case, and "*.*" matching every name, also one
// without a dot. Else 0.
int gtk_filter_match(const char *patterns, const char *name);
// The window repaints the area of cr's clip: what was drawn there before
// goes, and the window's background shows until the window procedure draws
// again, as when the desktop system erases an area it repaints. Drawing
// that has not been shown yet (the fresh area) stays: it is the newest
// there is. GUI thread, before PLAT_WM_PAINT.
void gtk_erase_backing(PlatWindow *window, cairo_t *cr);
// Paints the window's backing picture onto cr, each pixel a sharp block of
// whole device pixels at any device scale. GUI thread.
void gtk_paint_backing(PlatWindow *window, cairo_t *cr);

// A push button of exactly width x height pixels whatever the font; put it
// into its window, then fit its row's labels (gtk_button_fit_label). GUI
// thread.
GtkWidget *gtk_button_make(const char *label, int32_t width, int32_t height);
// Gives the button a new size, its row's labels fitted again.
void gtk_button_resize(GtkWidget *button, int32_t width, int32_t height);
// Gives every button of the window that holds `button` one label size: the
// largest (the font's own at most) at which each label fits inside its
// button; a label that does not fit even at a quarter of the font is cut
// with an ellipsis. Called again on a new font, resolution or theme. Only a
// real change touches a label, so the style updates of hovering and
// pressing cost a measurement and nothing more.
void gtk_button_fit_label(GtkWidget *button);

#endif
