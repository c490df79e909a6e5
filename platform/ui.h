// User-interface layer: the main window, its push buttons, message boxes, the
// open-file dialog and bitmap drawing.
//
// Messages reach a window procedure with the meanings of the desktop system
// the client was designed for (create, command, mouse wheel, paint, destroy),
// so the window procedure reads the same on every backend.
//
// Backends: platform/linux (GTK 3) for the real program, platform/headless
// for tests (records what would be shown and drawn).
#ifndef ZENDRAL_PLATFORM_UI_H
#define ZENDRAL_PLATFORM_UI_H

#include <stddef.h>
#include <stdint.h>

typedef struct PlatWindow PlatWindow; // a top-level window or a child control
typedef struct PlatDC PlatDC;         // drawing target of a window's client area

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

// Shows a modal message box owned by `owner` (may be NULL) with the caption
// "Client", the text, an OK button only and no icon. Callable from the GUI
// thread and from worker threads; returns when the user has closed it.
void plat_show_message(PlatWindow *owner, const char *text);

// Draws a 24-bit BGR bitmap described by `header` into `dc`: destination
// (dest_x, dest_y), `width` x `height` pixels from source (src_x, src_y),
// scan lines start_scan .. start_scan+scan_count-1 of `bits`. Unscaled and
// clipped by the window. Callable from any thread: the pixels are copied
// before it returns, so the caller may rewrite them at once.
void plat_draw_bitmap(PlatDC *dc, int32_t dest_x, int32_t dest_y, uint32_t width,
                      uint32_t height, int32_t src_x, int32_t src_y, uint32_t start_scan,
                      uint32_t scan_count, const void *bits, const PlatBitmapHeader *header);

#endif
