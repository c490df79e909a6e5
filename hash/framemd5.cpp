/*
 * Writes a text log with one MD5 line per NV12 picture, hashing row by row so that the bytes
 * between a row's end and the pitch never count. Opening the log or beginning a stream arms the
 * header flag and zeroes the index; the next picture then writes the header block, its own line,
 * and advances the index. File handle, flag, index and error text are plain statics without a
 * lock, so the calls that use them belong on one thread.
 */
#include "hash/framemd5.h"

#include "hash/md5.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

// The open log, or NULL. Owned by the server's loop thread.
static FILE *framemd5_file;
// 1 when the next picture must write a header block first.
static int framemd5_need_header = 1;
// Index of the next picture in the current stream (the dts/pts columns).
static int64_t framemd5_index;
// Message of the last failed call.
static char framemd5_error[512] = "no error";

const char *framemd5_last_error(void) {
    return framemd5_error;
}

int framemd5_nv12_reach(uint32_t width, uint32_t height, uint32_t pitch, uint64_t *needed) {
    const uint64_t chroma_width = 2 * (((uint64_t)width + 1) / 2);
    const uint64_t chroma_rows = ((uint64_t)height + 1) / 2;
    // An odd width makes a chroma row one byte longer than a luma row: width 5 gives chroma_width
    // 6, so pitch 5 is refused. Height 0 skips the check and needs 0 bytes.
    if (height > 0 && (pitch < width || (chroma_rows > 0 && pitch < chroma_width)))
        return -1;
    // The last chroma row needs only chroma_width bytes, not a whole pitch.
    *needed = (uint64_t)pitch * height;
    // Width 4, height 4, pitch 8: 32 luma bytes + 8 * 1 + 4 = 44. The test also keeps chroma_rows
    // - 1 from wrapping at height 0.
    if (chroma_rows > 0)
        *needed += (uint64_t)pitch * (chroma_rows - 1) + chroma_width;
    return 0;
}

int framemd5_hash_nv12(const uint8_t *picture, size_t capacity, uint32_t width, uint32_t height,
                       uint32_t pitch, char hex[33], uint32_t *hashed_bytes) {
    const uint64_t chroma_width = 2 * (((uint64_t)width + 1) / 2);
    const uint64_t chroma_rows = ((uint64_t)height + 1) / 2;
    uint64_t needed = 0;
    // Checked before anything is read or written, so after -1 the caller's hex and hashed_bytes
    // are unchanged.
    if (framemd5_nv12_reach(width, height, pitch, &needed) != 0 || needed > capacity)
        return -1;
    Md5State md5;
    md5_init(&md5);
    for (uint32_t row = 0; row < height; row++)
        md5_update(&md5, picture + (size_t)row * pitch, width);
    const uint8_t *chroma = picture + (size_t)height * pitch;
    for (uint64_t row = 0; row < chroma_rows; row++)
        md5_update(&md5, chroma + (size_t)row * pitch, (size_t)chroma_width);
    uint8_t digest[16];
    md5_final(&md5, digest);
    md5_hex(digest, hex);
    *hashed_bytes = (uint32_t)((uint64_t)width * height + chroma_width * chroma_rows);
    return 0;
}

int framemd5_open(const char *path) {
    // Closing first keeps a second open from leaking the earlier log; if fopen then fails, no log
    // is open.
    framemd5_close();
    framemd5_file = fopen(path, "w");
    if (!framemd5_file) {
        snprintf(framemd5_error, sizeof framemd5_error, "fopen(%s): %s", path, strerror(errno));
        return -1;
    }
    framemd5_need_header = 1;
    framemd5_index = 0;
    return 0;
}

void framemd5_begin_stream(void) {
    framemd5_need_header = 1;
    framemd5_index = 0;
}

void framemd5_picture(const uint8_t *picture, size_t capacity, uint32_t width, uint32_t height,
                      uint32_t pitch) {
    if (!framemd5_file)
        return;
    // The header waits for a picture because it needs the dimensions; a stream without pictures
    // writes none.
    if (framemd5_need_header) {
        fprintf(framemd5_file,
                "#format: frame checksums\n#version: 2\n#hash: MD5\n#software: zendral-server\n"
                "#tb 0: 1/25\n#media_type 0: video\n#codec_id 0: rawvideo\n"
                "#dimensions 0: %" PRIu32 "x%" PRIu32 "\n#sar 0: 1/1\n"
                "#stream#, dts,        pts, duration,     size, hash\n",
                width, height);
        framemd5_need_header = 0;
    }
    char hex[33];
    uint32_t size = 0;
    // A picture that does not fit still gets its line, with size 0 and this text in the hash
    // column, so the index stays in step.
    if (framemd5_hash_nv12(picture, capacity, width, height, pitch, hex, &size) != 0)
        snprintf(hex, sizeof hex, "%s", "outside-picture-area");
    fprintf(framemd5_file, "0, %10" PRId64 ", %10" PRId64 ", %8d, %8" PRIu32 ", %s\n",
            framemd5_index, framemd5_index, 1, size, hex);
    // Flushed per line so that the log is complete whenever the server ends.
    fflush(framemd5_file);
    framemd5_index++;
}

void framemd5_close(void) {
    if (framemd5_file) {
        fclose(framemd5_file);
        framemd5_file = NULL;
    }
}
