// Drawing a 24-bit bitmap into a window: any thread copies it into the
// window's backing picture, and the GUI thread shows that picture.
#include "platform/linux/ui_gtk_internal.h"

#include <stdlib.h>
#include <string.h>

int gtk_in_paint;

static GMutex g_gtk_draw_mutex;

void gtk_draw_lock(void) {
    g_mutex_lock(&g_gtk_draw_mutex);
}

void gtk_draw_unlock(void) {
    g_mutex_unlock(&g_gtk_draw_mutex);
}

// Grows the backing picture to at least w x h, keeping what it shows.
// Lock held. 0, or -1 when out of memory.
static int gtk_backing_reserve(PlatWindow *window, int32_t w, int32_t h) {
    if (w <= window->backing_w && h <= window->backing_h)
        return 0;
    int32_t nw = w > window->backing_w ? w : window->backing_w;
    int32_t nh = h > window->backing_h ? h : window->backing_h;
    uint32_t *grown = (uint32_t *)calloc((size_t)nw * nh, sizeof(uint32_t));
    if (!grown)
        return -1;
    for (int32_t y = 0; y < window->backing_h; y++)
        memcpy(grown + (size_t)y * nw, window->backing + (size_t)y * window->backing_w,
               (size_t)window->backing_w * sizeof(uint32_t));
    free(window->backing);
    window->backing = grown;
    window->backing_w = nw;
    window->backing_h = nh;
    return 0;
}

static gboolean gtk_redraw_idle(gpointer data) {
    PlatWindow *window = (PlatWindow *)data;
    gtk_draw_lock();
    window->redraw_queued = 0;
    int alive = !window->destroyed;
    gtk_draw_unlock();
    if (alive && window->client)
        gtk_widget_queue_draw(window->client);
    return G_SOURCE_REMOVE;
}

int gtk_bitmap_drawable(const PlatBitmapHeader *header) {
    return header && header->biBitCount == 24 && header->biCompression == PLAT_BI_RGB &&
           header->biWidth > 0 && header->biHeight != 0;
}

void gtk_blit_bitmap(uint32_t *dst, int32_t dst_w, int32_t dst_h, int32_t dest_x, int32_t dest_y,
                     uint32_t width, uint32_t height, int32_t src_x, int32_t src_y,
                     uint32_t start_scan, uint32_t scan_count, const uint8_t *bits,
                     const PlatBitmapHeader *header) {
    if (!dst || !bits || !gtk_bitmap_drawable(header))
        return;
    const int64_t bmp_w = header->biWidth;
    const int64_t bmp_rows = header->biHeight > 0 ? header->biHeight : -(int64_t)header->biHeight;
    const int64_t stride = (int64_t)plat_bitmap_stride((uint64_t)bmp_w);
    // Never read past what the header says the pixel array holds, nor past
    // the scan lines the caller passed.
    int64_t held_rows = header->biSizeImage ? header->biSizeImage / stride : bmp_rows;
    if (held_rows > (int64_t)scan_count)
        held_rows = scan_count;
    for (int64_t j = 0; j < (int64_t)height; j++) {
        int64_t y = (int64_t)dest_y + j;
        if (y < 0 || y >= dst_h)
            continue;
        // Bottom-up bitmaps count source rows from their bottom edge.
        int64_t r =
            header->biHeight > 0 ? (int64_t)src_y + ((int64_t)height - 1 - j) : (int64_t)src_y + j;
        int64_t mem_row = r - (int64_t)start_scan;
        if (r < 0 || r >= bmp_rows || mem_row < 0 || mem_row >= held_rows)
            continue;
        const uint8_t *src = bits + mem_row * stride;
        uint32_t *out = dst + (size_t)y * (size_t)dst_w;
        for (int64_t i = 0; i < (int64_t)width; i++) {
            int64_t x = (int64_t)dest_x + i, c = (int64_t)src_x + i;
            if (x < 0 || x >= dst_w || c < 0 || c >= bmp_w)
                continue;
            const uint8_t *p = src + 3 * c; // B, G, R
            out[x] = 0xFF000000u | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
        }
    }
}

void plat_draw_bitmap(PlatDC *dc, int32_t dest_x, int32_t dest_y, uint32_t width, uint32_t height,
                      int32_t src_x, int32_t src_y, uint32_t start_scan, uint32_t scan_count,
                      const void *bits, const PlatBitmapHeader *header) {
    if (!dc || !dc->window || !bits || !gtk_bitmap_drawable(header) || width == 0 || height == 0)
        return;
    PlatWindow *window = dc->window;
    gtk_draw_lock();
    if (window->destroyed) {
        gtk_draw_unlock();
        return;
    }
    int64_t right = (int64_t)dest_x + width, bottom = (int64_t)dest_y + height;
    if (right > GTK_BACKING_MAX)
        right = GTK_BACKING_MAX;
    if (bottom > GTK_BACKING_MAX)
        bottom = GTK_BACKING_MAX;
    if (right <= 0 || bottom <= 0 ||
        gtk_backing_reserve(window, (int32_t)right, (int32_t)bottom) != 0) {
        gtk_draw_unlock();
        return;
    }
    gtk_blit_bitmap(window->backing, window->backing_w, window->backing_h, dest_x, dest_y, width,
                    height, src_x, src_y, start_scan, scan_count, (const uint8_t *)bits, header);
    // Inside PLAT_WM_PAINT the painting shows the picture right after; a
    // redraw queued from there would paint again, forever.
    int queue = !(gtk_ui_on_gui_thread() && gtk_in_paint) && !window->redraw_queued;
    if (queue)
        window->redraw_queued = 1;
    gtk_draw_unlock();
    if (queue)
        g_idle_add(gtk_redraw_idle, window);
}

void gtk_paint_backing(PlatWindow *window, cairo_t *cr) {
    gtk_draw_lock();
    if (window->backing && !window->destroyed) {
        int stride = window->backing_w * 4;
        cairo_surface_t *surface = cairo_image_surface_create_for_data(
            (unsigned char *)window->backing, CAIRO_FORMAT_ARGB32, window->backing_w,
            window->backing_h, stride);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(surface);
    }
    gtk_draw_unlock();
}
