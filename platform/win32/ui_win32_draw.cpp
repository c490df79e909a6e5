// Drawing: the window's kept DC, painting and SetDIBitsToDevice.
#include <stddef.h>
#include <string.h>

#include "platform/win32/ui_win32_internal.h"

static_assert(sizeof(PlatBitmapHeader) == sizeof(BITMAPINFOHEADER), "bitmap header");
static_assert(
    offsetof(PlatBitmapHeader, biWidth) == offsetof(BITMAPINFOHEADER, biWidth) &&
        offsetof(PlatBitmapHeader, biBitCount) == offsetof(BITMAPINFOHEADER, biBitCount) &&
        offsetof(PlatBitmapHeader, biSizeImage) == offsetof(BITMAPINFOHEADER, biSizeImage) &&
        offsetof(PlatBitmapHeader, biClrImportant) == offsetof(BITMAPINFOHEADER, biClrImportant),
    "bitmap header layout is the system's");
static_assert(PLAT_BI_RGB == BI_RGB, "uncompressed bitmaps");

PlatDC *plat_get_dc(PlatWindow *window) {
    HDC dc = GetDC(UI_HWND(window));
    if (dc == NULL) {
        uerr_set("GetDC: no device context");
        return NULL;
    }
    return (PlatDC *)(void *)dc;
}

PlatDC *plat_begin_paint(PlatWindow *window, PlatPaint *paint) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(UI_HWND(window), &ps);
    if (paint != NULL) {
        paint->dc = (PlatDC *)(void *)dc;
        paint->area = {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
    }
    return (PlatDC *)(void *)dc;
}

void plat_end_paint(PlatWindow *window, const PlatPaint *paint) {
    // EndPaint needs only the DC and the area back from what BeginPaint gave.
    PAINTSTRUCT ps;
    memset(&ps, 0, sizeof ps);
    if (paint != NULL) {
        ps.hdc = (HDC)(void *)paint->dc;
        ps.rcPaint = {paint->area.left, paint->area.top, paint->area.right, paint->area.bottom};
    }
    EndPaint(UI_HWND(window), &ps);
}

void plat_draw_bitmap(PlatDC *dc, int32_t dest_x, int32_t dest_y, uint32_t width, uint32_t height,
                      int32_t src_x, int32_t src_y, uint32_t start_scan, uint32_t scan_count,
                      const void *bits, const PlatBitmapHeader *header) {
    if (dc == NULL || bits == NULL || header == NULL)
        return;
    SetDIBitsToDevice((HDC)(void *)dc, dest_x, dest_y, width, height, src_x, src_y, start_scan,
                      scan_count, bits, (const BITMAPINFO *)(const void *)header, DIB_RGB_COLORS);
    if (GetCurrentThreadId() != UiGuiThread) {
        // Under Wine, what a worker draws reaches the screen only when the
        // GUI thread next handles a message; an empty one wakes it. On
        // Windows the message costs one turn of the loop.
        GdiFlush();
        HWND window = WindowFromDC((HDC)(void *)dc);
        if (window != NULL)
            PostMessageA(window, WM_NULL, 0, 0);
    }
}
