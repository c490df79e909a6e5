/*
 * Turns a bottom-up BGR bitmap into a PNG file in memory first and on disk second. The rows are
 * flipped and reordered into one raw buffer, zlib packs that in a single call, and only then is
 * the output file opened and the signature and chunks written. Each chunk goes through one helper
 * that adds its length and checksum. A failure at any step frees the buffers still held, and a
 * failed chunk write abandons the opened file instead of committing it.
 */
#include "check/report/check_png.h"

#include "platform/kernel.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

// PNG stores its integers high byte first, whatever the machine's order: 640 becomes 00 00 02 80.
static void png_put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Writes length, type, data and CRC in that order. The CRC covers the type and the data but not
// the length.
static int png_chunk(FILE *f, const char *type, const uint8_t *data, uint32_t length) {
    uint8_t head[8];
    png_put32(head, length);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, (const Bytef *)type, 4);
    // An empty chunk must skip this call: given a null buffer, zlib's crc32 returns its initial
    // value, and the CRC of the type would be lost.
    if (length > 0)
        crc = crc32(crc, data, length);
    uint8_t tail[4];
    png_put32(tail, (uint32_t)crc);
    return fwrite(head, 1, 8, f) == 8 && (length == 0 || fwrite(data, 1, length, f) == length) &&
                   fwrite(tail, 1, 4, f) == 4
               ? 0
               : -1;
}

int check_write_png(const char *path, const uint8_t *bgr, uint32_t width, uint32_t height,
                    uint32_t stride, char *why, size_t why_size) {
    // Raw image: per row a filter byte (0, none) and the RGB samples, top row
    // first.
    const size_t row = 1 + (size_t)width * 3;
    const size_t raw_size = row * height;
    uint8_t *raw = (uint8_t *)malloc(raw_size ? raw_size : 1);
    // compressBound gives the worst case, so one compress2 call has room enough. That call then
    // replaces packed_size with the length really used, which is what IDAT is written with.
    uLongf packed_size = compressBound((uLong)raw_size);
    uint8_t *packed = (uint8_t *)malloc(packed_size);
    if (!raw || !packed) {
        snprintf(why, why_size, "malloc: out of memory for a %ux%u PNG", width, height);
        free(raw);
        free(packed);
        return -1;
    }
    for (uint32_t y = 0; y < height; y++) {
        // Output row 0 comes from the last source row. The source advances by `stride`, which may
        // be larger than width * 3; the padding is not copied.
        const uint8_t *src = bgr + (size_t)(height - 1 - y) * stride;
        uint8_t *dst = raw + y * row;
        dst[0] = 0;
        for (uint32_t x = 0; x < width; x++) {
            dst[1 + 3 * x] = src[3 * x + 2];
            dst[2 + 3 * x] = src[3 * x + 1];
            dst[3 + 3 * x] = src[3 * x];
        }
    }
    int z = compress2(packed, &packed_size, raw, (uLong)raw_size, 6);
    free(raw);
    if (z != Z_OK) {
        snprintf(why, why_size, "compress2: zlib error %d", z);
        free(packed);
        return -1;
    }
    PlatFileOut out;
    if (plat_file_out_open(&out, path, 0) != PLAT_OK) {
        snprintf(why, why_size, "%s", plat_last_error());
        free(packed);
        return -1;
    }
    FILE *f = out.file;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13];
    png_put32(ihdr, width);
    png_put32(ihdr + 4, height);
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 2;  // colour type: RGB
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // filter method 0
    ihdr[12] = 0; // no interlace
    int bad = fwrite(signature, 1, 8, f) != 8 || png_chunk(f, "IHDR", ihdr, 13) != 0 ||
              png_chunk(f, "IDAT", packed, (uint32_t)packed_size) != 0 ||
              png_chunk(f, "IEND", NULL, 0) != 0;
    free(packed);
    if (bad) {
        snprintf(why, why_size, "fwrite(%s): %s", path, strerror(errno));
        plat_file_out_abandon(&out);
        return -1;
    }
    if (plat_file_out_commit(&out) != PLAT_OK) {
        snprintf(why, why_size, "%s", plat_last_error());
        return -1;
    }
    return 0;
}
