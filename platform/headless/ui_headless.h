// Test-side view of the headless UI backend: what would have been shown and
// drawn. All functions are thread-safe.
#ifndef ZENDRAL_PLATFORM_UI_HEADLESS_H
#define ZENDRAL_PLATFORM_UI_HEADLESS_H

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

#endif
