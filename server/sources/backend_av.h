// The decoding picture source: libavcodec, one decoder per stream. Built
// only with ZENDRAL_WITH_AV (the zserver_av library).
#ifndef ZENDRAL_SERVER_SOURCES_BACKEND_AV_H
#define ZENDRAL_SERVER_SOURCES_BACKEND_AV_H

#include "server/sources/backend.h"

#include <stdint.h>

extern const ServerBackend server_backend_av;

// --threads auto: picture pixels per decoding thread (about a quarter of
// 720 x 576: such a stream takes 3 threads, 1080p nearly 16).
#define AV_AUTO_PIXELS_PER_THREAD (128 * 1024)

// --threads auto's count for a stream of `pixels` pixels a picture: one per
// AV_AUTO_PIXELS_PER_THREAD, 1 to `most`; `most` when the size is not
// known (0). Small pictures gain nothing from frame threads, and every
// thread costs the stream's start a decoding context of its own.
int av_auto_thread_count(int64_t pixels, int most);

#endif
