// Per-picture hash log of the server (--framemd5 FILE), in the text format of
// FFmpeg's framemd5 muxer for NV12, so that a server developer can put it
// beside `ffmpeg -i STREAM -pix_fmt nv12 -f framemd5 -`.
//
// Per stream: a block of '#' header lines, then one line per picture sent:
//   stream#, dts, pts, duration, size, hash
// The stream index is 0; dts and pts are the picture's index in the stream
// (elementary streams carry no time stamps), duration 1, and the time base
// line says 1/25 whatever the stream's rate. Only the size and the hash
// columns are meant for comparison with ffmpeg's.
//
// The hash covers the visible picture as ffmpeg packs NV12 with no padding:
// `height` rows of `width` luma bytes, then (height+1)/2 rows of
// 2*((width+1)/2) bytes of Cb/Cr pairs. For even sizes that is width bytes
// per chroma row and height/2 rows.
#ifndef ZENDRAL_HASH_FRAMEMD5_H
#define ZENDRAL_HASH_FRAMEMD5_H

#include <stddef.h>
#include <stdint.h>

// Bytes of the picture area the hash reads (the last chroma row needs only
// its 2*((width+1)/2) bytes). Returns 0, or -1 when pitch rounds below a row.
int framemd5_nv12_reach(uint32_t width, uint32_t height, uint32_t pitch, uint64_t *needed);

// Hash of the NV12 picture at `picture` (luma plane; chroma right after
// height*pitch bytes) without reading past `capacity` bytes. Writes the
// lower-case hex digest and the hashed byte count. Returns 0, or -1 when the
// picture does not fit in `capacity` or pitch < 2*((width+1)/2) rounds
// below the row (nothing is written then).
int framemd5_hash_nv12(const uint8_t *picture, size_t capacity, uint32_t width, uint32_t height,
                       uint32_t pitch, char hex[33], uint32_t *hashed_bytes);

// Opens (truncates) the log file. Returns 0, or -1 with framemd5_last_error().
int framemd5_open(const char *path);
// The message of the last failure, naming the call; never NULL.
const char *framemd5_last_error(void);
// A new stream begins: the next picture starts a new header block and the
// picture index starts again at 0. Does nothing while no log is open.
void framemd5_begin_stream(void);
// Logs one picture that has been sent. Does nothing while no log is open.
void framemd5_picture(const uint8_t *picture, size_t capacity, uint32_t width, uint32_t height,
                      uint32_t pitch);
void framemd5_close(void);

#endif
