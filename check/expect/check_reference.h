// zendral-check's reference decoder: decodes a stream file in process with
// libavformat/libavcodec and hands each picture over as packed NV12 with its
// framemd5 hash: the decoder's samples as decoded (full range stays full
// range), as a server hands them out; the way
// `ffmpeg -i STREAM -f framemd5 -` hashes them in their own format. Only
// what NV12 cannot hold (10-bit, 4:2:2, 4:4:4) is converted, as ffmpeg's
// -pix_fmt nv12 converts it.
// It decodes with one thread: on damaged input ffmpeg's frame threads
// conceal differently, and the hashes are then those of ffmpeg -threads 1.
// Linux only (built where libavcodec is found).
#ifndef ZENDRAL_CHECK_EXPECT_CHECK_REFERENCE_H
#define ZENDRAL_CHECK_EXPECT_CHECK_REFERENCE_H

#include "check/model/check_result.h"

#include <stddef.h>
#include <stdint.h>

// Called once per picture, in output order. `nv12` holds `size` bytes: height
// rows of width luma bytes, then (height+1)/2 rows of 2*((width+1)/2) Cb/Cr
// bytes (the bytes framemd5 hashes); it is valid only during the call. `md5`
// is its lower-case hex digest. A non-zero return stops the decoding.
typedef int (*CheckReferenceSink)(void *ctx, uint32_t index, uint32_t width, uint32_t height,
                                  const uint8_t *nv12, uint32_t size, const char md5[33]);

// Result codes of check_reference_decode.
#define CHECK_REFERENCE_OK 0       // every picture decoded and handed over
#define CHECK_REFERENCE_STOPPED 1  // the sink asked to stop
#define CHECK_REFERENCE_ERROR (-1) // `why` names the failed call

// Decodes the elementary stream at `path` as `kind` (0 H.264, 1 VC-1,
// 2 MPEG-1, 3 MPEG-2; MPEG-1 and MPEG-2 share one demuxer, as in ffmpeg).
// Returns a CHECK_REFERENCE_* code. Pictures larger than
// CHECK_REFERENCE_MAX_PIXELS are refused with an error rather than
// allocated. A stream that gives no picture at all is an error. Keeps no
// state between calls; silences libav's log for the process.
int check_reference_decode(const char *path, uint32_t kind, CheckReferenceSink sink, void *ctx,
                           char *why, size_t why_size);

// The same, and where the stream's pictures had to be converted (their
// coded format is no 8-bit 4:2:0), that format's name in `format`
// ("yuv422p10le"), else "".
int check_reference_decode_format(const char *path, uint32_t kind, CheckReferenceSink sink,
                                  void *ctx, char *format, size_t format_size, char *why,
                                  size_t why_size);

// Decodes the stream up to picture `index` (0 = first) and hands that
// picture over as a CheckImage (packed NV12, owned by the caller: free()),
// for the report's expected picture. Returns 0, or -1 with the reason in
// `why` (also when the stream has no picture `index`); *out is then zero.
int check_reference_image(const char *path, uint32_t kind, uint32_t index, CheckImage *out,
                          char *why, size_t why_size);

// The most pixels a picture may have (8192 x 4352); a corrupt header cannot
// make the decoder allocate more.
#define CHECK_REFERENCE_MAX_PIXELS (8192u * 4352u)

#endif
