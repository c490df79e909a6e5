// zendral-check -j: a stream's report pictures between processes.
#include "check/run/check_images.h"

#include "platform/kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Chroma halves are rounded up, so an odd side keeps its last column or row: 3x3 gives 9 luma
// bytes and 2 * 2 * 2 chroma bytes, 17 in all. Writer and reader both size the data by this, as
// the file stores no length.
static size_t check_image_bytes(uint32_t width, uint32_t height) {
    return (size_t)width * height + 2 * (((size_t)width + 1) / 2) * (((size_t)height + 1) / 2);
}

int check_images_write(const char *path, const CheckStreamResult *r) {
    const struct {
        const char *word;
        const CheckImage *image;
    } images[] = {{"got", &r->got_image}, {"expected", &r->expected_image}};
    PlatFileOut out;
    memset(&out, 0, sizeof out);
    for (const auto &i : images) {
        if (!i.image->nv12)
            continue;
        // Opened at the first picture present, so a result without pictures creates no file.
        if (!out.file && plat_file_out_open(&out, path, 0) != PLAT_OK)
            return -1;
        fprintf(out.file, "%s %u %u\n", i.word, i.image->width, i.image->height);
        fwrite(i.image->nv12, 1, check_image_bytes(i.image->width, i.image->height), out.file);
    }
    if (!out.file)
        return 0;
    return plat_file_out_commit(&out) == PLAT_OK ? 0 : -1;
}

// One picture of the file into *out. 1 read, 0 at the end, -1 malformed.
static int check_image_next(FILE *f, CheckStreamResult *r) {
    char word[16] = "";
    unsigned width = 0, height = 0;
    const int n = fscanf(f, "%15s %u %u", word, &width, &height);
    if (n == EOF)
        return 0;
    // The newline is taken by fgetc, not by the format: whitespace there would also swallow
    // leading picture bytes that look like blanks. The product is 64-bit so that it cannot wrap
    // below the limit.
    if (n != 3 || fgetc(f) != '\n' || width == 0 || height == 0 ||
        (uint64_t)width * height > CHECK_IMAGES_MAX_SAMPLES)
        return -1;
    CheckImage *out = strcmp(word, "got") == 0        ? &r->got_image
                      : strcmp(word, "expected") == 0 ? &r->expected_image
                                                      : NULL;
    // A repeated word is malformed; overwriting the pointer would leak the first buffer.
    if (!out || out->nv12)
        return -1;
    const size_t bytes = check_image_bytes(width, height);
    out->nv12 = (uint8_t *)malloc(bytes);
    if (!out->nv12 || fread(out->nv12, 1, bytes, f) != bytes) {
        free(out->nv12);
        out->nv12 = NULL;
        return -1;
    }
    // Set only once all bytes are in.
    out->width = width;
    out->height = height;
    return 1;
}

int check_images_read(const char *path, CheckStreamResult *r) {
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    int got = 1;
    while (got > 0)
        got = check_image_next(f, r);
    fclose(f);
    // One bad picture drops both; zeroing prevents a second free later.
    if (got < 0) {
        free(r->got_image.nv12);
        free(r->expected_image.nv12);
        memset(&r->got_image, 0, sizeof r->got_image);
        memset(&r->expected_image, 0, sizeof r->expected_image);
    }
    return got < 0 ? -1 : 0;
}
