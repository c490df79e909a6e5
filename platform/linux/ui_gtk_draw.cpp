// Drawing a 24-bit bitmap into a window: any thread copies it into the
// window's backing picture, and the GUI thread shows that picture.
#include "platform/linux/ui_gtk_internal.h"

#include <math.h>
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

// Shows what was drawn: only its area is redrawn, so that the rest of the
// client area keeps what it shows (a repaint would erase it).
static gboolean gtk_redraw_idle(gpointer data) {
    PlatWindow *window = (PlatWindow *)data;
    gtk_draw_lock();
    window->redraw_queued = 0;
    int alive = !window->destroyed;
    PlatRect r = window->to_show;
    window->to_show = {0, 0, 0, 0};
    gtk_draw_unlock();
    if (alive && window->client && r.right > r.left && r.bottom > r.top)
        gtk_widget_queue_draw_area(window->client, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top);
    return G_SOURCE_REMOVE;
}

// Adds the rectangle to *f. Lock held.
static void gtk_rect_add(PlatRect *f, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (f->right <= f->left || f->bottom <= f->top) {
        *f = {left, top, right, bottom};
        return;
    }
    f->left = MIN(f->left, left);
    f->top = MIN(f->top, top);
    f->right = MAX(f->right, right);
    f->bottom = MAX(f->bottom, bottom);
}

// Clears columns [x0, x1) of backing row y. Lock held; bounds checked by
// the caller.
static void gtk_clear_span(PlatWindow *window, int32_t y, int32_t x0, int32_t x1) {
    if (x1 > x0)
        memset(window->backing + (size_t)y * window->backing_w + x0, 0,
               (size_t)(x1 - x0) * sizeof(uint32_t));
}

// Erases one rectangle of the backing, leaving the fresh area. Lock held.
static void gtk_erase_rect(PlatWindow *window, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = MAX(x0, 0);
    y0 = MAX(y0, 0);
    x1 = MIN(x1, window->backing_w);
    y1 = MIN(y1, window->backing_h);
    const PlatRect f = window->fresh;
    int has_fresh = f.right > f.left && f.bottom > f.top;
    for (int32_t y = y0; y < y1; y++) {
        if (!has_fresh || y < f.top || y >= f.bottom || f.right <= x0 || f.left >= x1) {
            gtk_clear_span(window, y, x0, x1);
            continue;
        }
        gtk_clear_span(window, y, x0, MIN(x1, f.left));
        gtk_clear_span(window, y, MAX(x0, f.right), x1);
    }
}

// Erases the clip rectangle r (cairo's, in client pixels); 1 if it holds
// the whole fresh area, which this painting then shows. Lock held.
static int gtk_erase_clip_rect(PlatWindow *window, double x, double y, double w, double h) {
    int32_t x0 = (int32_t)floor(x), y0 = (int32_t)floor(y);
    int32_t x1 = (int32_t)ceil(x + w), y1 = (int32_t)ceil(y + h);
    if (window->backing)
        gtk_erase_rect(window, x0, y0, x1, y1);
    const PlatRect f = window->fresh;
    return x0 <= f.left && y0 <= f.top && x1 >= f.right && y1 >= f.bottom;
}

void gtk_erase_backing(PlatWindow *window, cairo_t *cr) {
    gtk_draw_lock();
    int shows_fresh = 0;
    cairo_rectangle_list_t *list = cairo_copy_clip_rectangle_list(cr);
    if (list->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < list->num_rectangles; i++) {
            const cairo_rectangle_t *r = &list->rectangles[i];
            shows_fresh |= gtk_erase_clip_rect(window, r->x, r->y, r->width, r->height);
        }
    } else {
        // A clip that is no list of rectangles: its extents.
        double x0, y0, x1, y1;
        cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
        shows_fresh = gtk_erase_clip_rect(window, x0, y0, x1 - x0, y1 - y0);
    }
    cairo_rectangle_list_destroy(list);
    // A painting of only part of it (a button's, say) leaves the fresh area
    // protected until the redraw queued for it comes.
    if (shows_fresh)
        window->fresh = {0, 0, 0, 0};
    gtk_draw_unlock();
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
    int in_paint = gtk_ui_on_gui_thread() && gtk_in_paint;
    if (!in_paint) {
        gtk_rect_add(&window->fresh, MAX(dest_x, 0), MAX(dest_y, 0), (int32_t)right,
                     (int32_t)bottom);
        gtk_rect_add(&window->to_show, MAX(dest_x, 0), MAX(dest_y, 0), (int32_t)right,
                     (int32_t)bottom);
    }
    int queue = !in_paint && !window->redraw_queued;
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
        // At a device scale above 1 each pixel becomes a block of whole
        // device pixels, as sharp as drawn: a smoothing filter would blend
        // neighbours and hide a single wrong sample.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_surface_destroy(surface);
    }
    gtk_draw_unlock();
}
