// Headless message boxes and drawing: recorded for tests, never shown.
#include "tests/support/ui_headless.h"
#include "platform/kernel.h"

#include <stdlib.h>
#include <string.h>

// Recorded message boxes, oldest first; guarded by hl_the_lock().
static HeadlessMessage *g_hl_messages;
// Count is the entries in use and cap the entries allocated; count never exceeds cap, and both are
// 0 while the array is NULL.
static uint32_t g_hl_message_count;
static uint32_t g_hl_message_cap;
// Hook run for each message box; guarded by hl_the_lock().
static HeadlessMessageHook g_hl_hook;
// Number of drawings since reset, and a copy of the newest one.
static uint32_t g_hl_draw_count;
static HeadlessDraw g_hl_last_draw;
static uint8_t *g_hl_last_pixels;

// Guards every g_hl_* above; taken from any thread.
static PlatLock g_hl_lock = PLAT_LOCK_INIT;

static void hl_lock(void) {
    plat_lock_acquire(&g_hl_lock);
}

static void hl_unlock(void) {
    plat_lock_release(&g_hl_lock);
}

// The message hook is kept; only recordings go. Pixels reached through an earlier
// headless_last_draw() are freed here.
void headless_reset(void) {
    hl_lock();
    free(g_hl_messages);
    g_hl_messages = NULL;
    g_hl_message_count = g_hl_message_cap = 0;
    free(g_hl_last_pixels);
    g_hl_last_pixels = NULL;
    memset(&g_hl_last_draw, 0, sizeof g_hl_last_draw);
    g_hl_draw_count = 0;
    hl_unlock();
}

void plat_show_message(PlatWindow *owner, const char *text) {
    HeadlessMessage m;
    memset(&m, 0, sizeof m);
    m.owner = owner;
    // The record was zeroed and each copy stops one byte short, so both strings end in a NUL even
    // when the text is cut.
    strncpy(m.caption, "Client", sizeof m.caption - 1);
    strncpy(m.text, text ? text : "", sizeof m.text - 1);
    hl_lock();
    // The hook is copied under the lock but called without it, since it may block for long or call
    // headless functions that take the same lock.
    HeadlessMessageHook hook = g_hl_hook;
    hl_unlock();
    if (hook)
        hook(&m);
    // The message is stored only once the hook has returned, so a box held open is not yet in
    // headless_message_count().
    hl_lock();
    if (g_hl_message_count == g_hl_message_cap) {
        // Capacity goes 16, 32, 64 and so on. If realloc fails, the old array and capacity stay
        // valid and the check below drops this message.
        uint32_t cap = g_hl_message_cap ? g_hl_message_cap * 2 : 16;
        HeadlessMessage *grown =
            (HeadlessMessage *)realloc(g_hl_messages, cap * sizeof(HeadlessMessage));
        if (grown) {
            g_hl_messages = grown;
            g_hl_message_cap = cap;
        }
    }
    if (g_hl_message_count < g_hl_message_cap)
        g_hl_messages[g_hl_message_count++] = m;
    hl_unlock();
}

uint32_t headless_message_count(void) {
    hl_lock();
    uint32_t n = g_hl_message_count;
    hl_unlock();
    return n;
}

int headless_message_get(uint32_t i, HeadlessMessage *out) {
    int rc = -1;
    hl_lock();
    if (i < g_hl_message_count) {
        *out = g_hl_messages[i];
        rc = 0;
    }
    hl_unlock();
    return rc;
}

void headless_set_message_hook(HeadlessMessageHook hook) {
    hl_lock();
    g_hl_hook = hook;
    hl_unlock();
}

void plat_draw_bitmap(PlatDC *dc, int32_t dest_x, int32_t dest_y, uint32_t width, uint32_t height,
                      int32_t src_x, int32_t src_y, uint32_t start_scan, uint32_t scan_count,
                      const void *bits, const PlatBitmapHeader *header) {
    hl_lock();
    g_hl_draw_count++;
    free(g_hl_last_pixels);
    // Cleared at once because the copy below may be skipped or fail; the new record then gets NULL
    // pixels and pixel_bytes 0 instead of a freed pointer. The drawing is counted either way.
    g_hl_last_pixels = NULL;
    HeadlessDraw d;
    memset(&d, 0, sizeof d);
    d.dc = dc;
    d.dest_x = dest_x;
    d.dest_y = dest_y;
    d.width = width;
    d.height = height;
    d.src_x = src_x;
    d.src_y = src_y;
    d.start_scan = start_scan;
    d.scan_count = scan_count;
    if (header) {
        d.header = *header;
        size_t bytes = header->biSizeImage;
        if (bits && bytes) {
            g_hl_last_pixels = (uint8_t *)malloc(bytes);
            if (g_hl_last_pixels) {
                memcpy(g_hl_last_pixels, bits, bytes);
                d.pixel_bytes = bytes;
            }
        }
    }
    d.pixels = g_hl_last_pixels;
    g_hl_last_draw = d;
    hl_unlock();
}

uint32_t headless_draw_count(void) {
    hl_lock();
    uint32_t n = g_hl_draw_count;
    hl_unlock();
    return n;
}

const HeadlessDraw *headless_last_draw(void) {
    hl_lock();
    // The lock covers only the choice of pointer. The result points at the shared record, which
    // the next drawing overwrites, so a test reads it while no other thread draws.
    const HeadlessDraw *d = g_hl_draw_count ? &g_hl_last_draw : NULL;
    hl_unlock();
    return d;
}
