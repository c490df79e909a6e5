// The server's decoding of arbitrary unit sequences, with the libavcodec
// backend in process, for each stream kind.
//
// Input: one byte for the stream kind (its low two bits: 0 H.264, 1 VC-1,
// 2 MPEG-1, 3 MPEG-2), one byte of actions, then the stream. The stream is
// cut at every 00 00 01 as the client cuts it and fed unit by unit, taking
// pictures whenever the queue is full, as the protocol loop does. Action
// bits: 0 take a picture after every unit as well; 1 drop half-way and go
// on with the rest; 2 end with EndOfStream (flush) rather than a reset.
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

// Takes one picture and checks it; -1 when none is ready.
static int fuzz_take(void) {
    ServerPictureInfo info;
    memset(&info, 0xEE, sizeof info);
    if (server_backend_av.take_picture(av_state(), fuzz_picture.bytes, fuzz_picture.size, &info) !=
        0)
        return -1;
    uint64_t bytes = (uint64_t)info.pitch * (info.height + (info.height + 1) / 2);
    if (info.width > PICTURE_MAX_WIDTH || info.height > PICTURE_MAX_HEIGHT ||
        info.pitch < info.width || bytes > PICTURE_AREA_SIZE) {
        fprintf(stderr, "picture beyond the limits: %u x %u pitch %u\n", info.width, info.height,
                info.pitch);
        abort();
    }
    return 0;
}

static void fuzz_feed(const uint8_t *unit, size_t length, int eager) {
    server_backend_av.feed(av_state(), unit, (uint32_t)length);
    // The loop holds back QorDone while the queue is full; the client's
    // display thread then takes pictures until it is not.
    for (int guard = 0; server_backend_av.queue_full(av_state()) && guard < 256; guard++)
        if (fuzz_take() != 0)
            break;
    if (eager)
        fuzz_take();
}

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
        fuzz_feed(unit, length, actions & 1);
        units++;
        if ((actions & 2) && units == 4) {
            server_backend_av.drop(av_state());
            ServerPictureInfo info;
            if (server_backend_av.take_picture(av_state(), fuzz_picture.bytes, fuzz_picture.size,
                                               &info) == 0) {
                fprintf(stderr, "a picture survived the drop\n");
                abort();
            }
            if (server_backend_av.open(av_state(), kind) != 0)
                return 0;
        }
        at = end;
    }
    if (actions & 4) {
        server_backend_av.flush(av_state());
        for (int guard = 0; guard < 256; guard++)
            if (fuzz_take() != 0)
                break;
    }
    server_backend_av.drop(av_state());
    return 0;
}
