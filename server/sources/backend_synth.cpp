// Synthetic pictures. A picture is always ready: each QorRequested gets the
// next index at once, whatever the units were.
#include "server/sources/backend_synth.h"

#include "wire/shared_block.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The synthetic source's own state.
typedef struct SynthState {
    uint32_t width, height, pitch; // picture geometry, from the setup
    uint32_t interlaced;           // 1: pictures marked interlaced
    uint32_t next;                 // index of the next picture since the last open or drop
    // --still: picture 0, drawn once at start-up (pitch x height x 3/2
    // bytes), and the area it was last copied into in this session: the
    // client only reads the picture area, so it is copied once a session.
    uint8_t *still;
    const uint8_t *still_in;
} SynthState;

int synth_check_geometry(uint32_t width, uint32_t height, uint32_t pitch) {
    if (width == 0 || height == 0 || (width | height) & 1u) {
        fprintf(stderr, "zendral-server: width and height must be even and non-zero\n");
        return -1;
    }
    if (pitch < width) {
        fprintf(stderr, "zendral-server: pitch %u is below the width %u\n", pitch, width);
        return -1;
    }
    if ((uint64_t)pitch * height * 3 / 2 > PICTURE_AREA_SIZE) {
        fprintf(stderr, "zendral-server: %u rows of %u bytes do not fit the %u-byte picture area\n",
                height, pitch, PICTURE_AREA_SIZE);
        return -1;
    }
    return 0;
}

// Segments a..g of the digits 0-9, bit 0 = a (top), clockwise, g = middle.
static const uint8_t synth_segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                           0x6D, 0x7D, 0x07, 0x7F, 0x6F};

static void synth_fill(uint8_t *luma, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t w,
                       uint32_t h, uint32_t max_x, uint32_t max_y, uint8_t value) {
    for (uint32_t y = y0; y < y0 + h && y < max_y; y++) {
        for (uint32_t x = x0; x < x0 + w && x < max_x; x++) {
            luma[(size_t)y * pitch + x] = value;
        }
    }
}

// One digit of cell size dw x dh at (x0, y0), segment stroke t.
static void synth_digit(uint8_t *luma, uint32_t pitch, uint32_t max_x, uint32_t max_y, uint32_t x0,
                        uint32_t y0, uint32_t dw, uint32_t dh, uint32_t t, unsigned digit) {
    uint8_t seg = synth_segments[digit % 10];
    uint32_t half = dh / 2;
    const uint8_t on = 235;
    if (seg & 0x01) // a
        synth_fill(luma, pitch, x0, y0, dw, t, max_x, max_y, on);
    if (seg & 0x02) // b
        synth_fill(luma, pitch, x0 + dw - t, y0, t, half + t / 2, max_x, max_y, on);
    if (seg & 0x04) // c
        synth_fill(luma, pitch, x0 + dw - t, y0 + half - t / 2, t, dh - half + t / 2, max_x, max_y,
                   on);
    if (seg & 0x08) // d
        synth_fill(luma, pitch, x0, y0 + dh - t, dw, t, max_x, max_y, on);
    if (seg & 0x10) // e
        synth_fill(luma, pitch, x0, y0 + half - t / 2, t, dh - half + t / 2, max_x, max_y, on);
    if (seg & 0x20) // f
        synth_fill(luma, pitch, x0, y0, t, half + t / 2, max_x, max_y, on);
    if (seg & 0x40) // g
        synth_fill(luma, pitch, x0, y0 + half - t / 2, dw, t, max_x, max_y, on);
}

void synth_draw(uint8_t *area, uint32_t width, uint32_t height, uint32_t pitch, uint32_t index) {
    uint8_t *luma = area;
    uint8_t *chroma = area + (size_t)pitch * height;

    // Luma: a left-to-right ramp of the video range. Chroma: eight bars.
    static const uint8_t bars[8][2] = {{128, 128}, {16, 146}, {166, 16},  {54, 34},
                                       {202, 222}, {90, 240}, {240, 110}, {128, 128}};
    for (uint32_t y = 0; y < height; y++) {
        uint8_t *row = luma + (size_t)y * pitch;
        for (uint32_t x = 0; x < width; x++) {
            row[x] = (uint8_t)(16 + (x * 219u) / (width > 1 ? width - 1 : 1));
        }
        memset(row + width, 0, pitch - width);
    }
    for (uint32_t y = 0; y < height / 2; y++) {
        uint8_t *row = chroma + (size_t)y * pitch;
        for (uint32_t x = 0; x < width / 2; x++) {
            const uint8_t *bar = bars[(x * 8u) / (width / 2)];
            row[2 * x] = bar[0];
            row[2 * x + 1] = bar[1];
        }
        memset(row + width, 128, pitch - width);
    }

    // The index in seven-segment digits, a quarter of the height tall, on a
    // black box with neutral chroma so it reads the same in every bar.
    char text[16];
    int digits = snprintf(text, sizeof text, "%u", index);
    uint32_t dh = height / 4 < 24 ? (height < 24 ? height : 24) : height / 4;
    uint32_t dw = dh / 2;
    uint32_t t = dh / 8 ? dh / 8 : 1;
    uint32_t gap = t * 2;
    uint32_t margin = t * 2;
    uint32_t box_w = margin * 2 + (uint32_t)digits * (dw + gap) - gap;
    uint32_t box_h = margin * 2 + dh;
    synth_fill(luma, pitch, 0, 0, box_w, box_h, width, height, 16);
    for (uint32_t y = 0; y < box_h / 2 + 1 && y < height / 2; y++) {
        for (uint32_t x = 0; x < box_w / 2 + 1 && x < width / 2; x++) {
            chroma[(size_t)y * pitch + 2 * x] = 128;
            chroma[(size_t)y * pitch + 2 * x + 1] = 128;
        }
    }
    for (int i = 0; i < digits; i++) {
        synth_digit(luma, pitch, width, height, margin + (uint32_t)i * (dw + gap), margin, dw, dh,
                    t, (unsigned)(text[i] - '0'));
    }
}

static int synth_init(void *priv, const ServerSourceSetup *setup) {
    SynthState *st = (SynthState *)priv;
    if (synth_check_geometry(setup->width, setup->height, setup->pitch) != 0) {
        return -1;
    }
    st->width = setup->width;
    st->height = setup->height;
    st->pitch = setup->pitch;
    st->interlaced = setup->interlaced ? 1 : 0;
    if (setup->still) {
        st->still = (uint8_t *)malloc((size_t)st->pitch * st->height * 3 / 2);
        if (st->still == NULL) {
            fprintf(stderr, "zendral-server: --still: out of memory\n");
            return -1;
        }
        synth_draw(st->still, st->width, st->height, st->pitch, 0);
    }
    return 0;
}

static int synth_open(void *priv, uint32_t stream_kind) {
    (void)stream_kind;
    SynthState *st = (SynthState *)priv;
    st->next = 0;
    st->still_in = NULL;
    return 0;
}

static void synth_drop(void *priv) {
    synth_open(priv, 0);
}

static int synth_take_picture(void *priv, uint8_t *area, size_t capacity, ServerPictureInfo *info) {
    SynthState *st = (SynthState *)priv;
    const size_t bytes = (size_t)st->pitch * st->height * 3 / 2;
    if (bytes > capacity) {
        return -1;
    }
    if (st->still == NULL) {
        synth_draw(area, st->width, st->height, st->pitch, st->next++);
    } else if (st->still_in != area) {
        memcpy(area, st->still, bytes);
        st->still_in = area;
    }
    info->width = st->width;
    info->height = st->height;
    info->pitch = st->pitch;
    info->interlaced = st->interlaced;
    return 0;
}

static void synth_close(void *priv) {
    SynthState *st = (SynthState *)priv;
    free(st->still);
    st->still = NULL;
}

// Pictures on demand: no feed, flush, pack or release.
const ServerBackend server_backend_synth = {
    "synth",    sizeof(SynthState), synth_init, synth_open, NULL,        NULL,
    synth_drop, synth_take_picture, NULL,       NULL,       synth_close, NULL,
};
