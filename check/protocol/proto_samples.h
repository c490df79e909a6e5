// zendral-check --protocol: the project's sample streams, built into the
// program (the battery runs anywhere, also installed and under Wine), with
// what a decoder makes of each: ffmpeg's picture count (samples/*.framemd5)
// and size. The cases need nothing more: they count pictures and tell
// sessions apart by their pictures' size.
#ifndef ZENDRAL_CHECK_PROTOCOL_PROTO_SAMPLES_H
#define ZENDRAL_CHECK_PROTOCOL_PROTO_SAMPLES_H

#include <stdint.h>

typedef struct ProtoSample {
    const char *name; // its file in samples/
    uint32_t kind;    // a StreamKindCode
    uint32_t width;   // every picture's size in pixels
    uint32_t height;
    uint32_t interlaced; // 1: the pictures are two woven fields
    uint32_t pictures;   // pictures a decoder hands out for the whole stream
    const uint8_t *data; // the stream
    uint32_t size;       // its bytes
} ProtoSample;

// The samples, one per row; indexes below.
#define PROTO_SAMPLE_COUNT 4u
#define PROTO_SAMPLE_AVC 0u       // testsrc2-320x180.264
#define PROTO_SAMPLE_MPEG1 1u     // testsrc2-176x144.m1v
#define PROTO_SAMPLE_MPEG2 2u     // testsrc2-320x240.m2v
#define PROTO_SAMPLE_MPEG2_TFF 3u // testsrc2-352x288-tff.m2v
const ProtoSample *proto_sample(uint32_t index);
// The index of a sample of the table.
uint32_t proto_sample_index(const ProtoSample *s);

// A walk over a stream's units as the client cuts them: each begins with
// 00 00 01 and runs up to the next start code; bytes before the first
// start code are not sent.
typedef struct ProtoUnits {
    const uint8_t *data;
    uint32_t size;
    uint32_t at; // where the next unit begins
} ProtoUnits;

void proto_units_begin(ProtoUnits *u, const uint8_t *data, uint32_t size);
// The next unit; 0, or -1 when none is left.
int proto_units_next(ProtoUnits *u, const uint8_t **unit, uint32_t *length);
// How many units the stream has.
uint32_t proto_units_count(const uint8_t *data, uint32_t size);

#endif
