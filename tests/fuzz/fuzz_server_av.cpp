// The server's decoding of arbitrary unit sequences, with the libavcodec
// backend in process, for each stream kind.
//
// Input: one byte for the stream kind (its low two bits: 0 H.264, 1 VC-1,
// 2 MPEG-1, 3 MPEG-2), one byte of actions, then the stream. The stream is
// cut at every 00 00 01 as the client cuts it and fed unit by unit, each
// picture packed as it comes, as the decoding thread and the loop do.
// Action bits: 0 unused (pictures are always packed at once); 1 drop
// half-way: a picture of the fourth unit is refused, as while a stream is
// dropped, then the stream is dropped, opened again and goes on with the
// rest; 2 end with EndOfStream (flush) rather than a reset.
//
// Pictures are written into an area that ends at a guard page, and every
// picture reported must lie within it and within the client's limits.
#include "wire/shared_block.h"
#include "server/sources/backend_av.h"
#include "tests/support/guard_pages.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GuardedArea fuzz_picture; // PICTURE_AREA_SIZE bytes before the guard page

// The source under test, made at its first use after each destroy.
static ServerSource av_source;
static void *av_state(void) {
    if (av_source.priv == NULL) {
        ServerSourceSetup setup = {};
        if (server_source_create(&server_backend_av, &setup, &av_source) != 0)
            abort();
    }
    return av_source.priv;
}

// So that the leak check at exit sees only what a stream leaves behind.
static void fuzz_close(void) {
    server_source_destroy(&av_source);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    atexit(fuzz_close);
    guard_map(&fuzz_picture, PICTURE_AREA_SIZE);
    guard_place(&fuzz_picture, PICTURE_AREA_SIZE);
    return 0;
}

// The decoding thread's sink, played in process: every picture is packed at
// once into the guarded area and checked. While fuzz_refuse is set it
// refuses, as the thread does while a stream is dropped.
static int fuzz_refuse;

static int fuzz_put(ServerPictureSink *sink, void *picture) {
    (void)sink;
    ServerPictureInfo info;
    memset(&info, 0xEE, sizeof info);
    if (fuzz_refuse) {
        server_backend_av.release(av_state(), picture);
        return -1;
    }
    int packed =
        server_backend_av.pack(av_state(), picture, fuzz_picture.bytes, fuzz_picture.size, &info);
    server_backend_av.release(av_state(), picture);
    if (packed != 0)
        return 0;
    uint64_t bytes = (uint64_t)info.pitch * (info.height + (info.height + 1) / 2);
    if (info.width > PICTURE_MAX_WIDTH || info.height > PICTURE_MAX_HEIGHT ||
        info.pitch < info.width || bytes > PICTURE_AREA_SIZE) {
        fprintf(stderr, "picture beyond the limits: %u x %u pitch %u\n", info.width, info.height,
                info.pitch);
        abort();
    }
    return 0;
}

static ServerPictureSink fuzz_sink = {fuzz_put};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    uint32_t kind = data[0] & 3u;
    uint8_t actions = data[1];
    const uint8_t *s = data + 2;
    size_t n = size - 2;
    if (server_backend_av.open(av_state(), kind) != 0)
        return 0;

    // Units as the client cuts them: each begins at a start code; bytes in
    // front of the first one are never sent.
    static uint8_t unit[1 << 20];
    size_t at = 0, units = 0;
    while (at + 3 <= n && !(s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1))
        at++;
    while (at + 3 <= n) {
        size_t end = at + 3;
        while (end + 3 <= n && !(s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 1))
            end++;
        if (end + 3 > n)
            end = n;
        size_t length = end - at;
        if (length > sizeof unit)
            length = sizeof unit;
        memcpy(unit, s + at, length);
        fuzz_refuse = (actions & 2) && units == 3;
        server_backend_av.feed(av_state(), unit, (uint32_t)length, &fuzz_sink);
        units++;
        if ((actions & 2) && units == 4) {
            fuzz_refuse = 0;
            server_backend_av.drop(av_state());
            if (server_backend_av.open(av_state(), kind) != 0)
                return 0;
        }
        at = end;
    }
    if (actions & 4)
        server_backend_av.flush(av_state(), &fuzz_sink);
    server_backend_av.drop(av_state());
    return 0;
}
