// zendral-check --protocol: the built-in samples and their units.
#include "check/protocol/proto_samples.h"

#include "wire/shared_block.h"

#include <stddef.h>

// The bytes, made at build time from samples/ (cmake/embed-files.cmake), in
// the order of the table below.
extern const uint8_t proto_sample_data_0[], proto_sample_data_1[], proto_sample_data_2[],
    proto_sample_data_3[];
extern const uint32_t proto_sample_data_0_size, proto_sample_data_1_size, proto_sample_data_2_size,
    proto_sample_data_3_size;

const ProtoSample *proto_sample(uint32_t index) {
    // Counts and sizes as samples/README and the .framemd5 files give them
    // (a test holds them against those files).
    static const ProtoSample table[PROTO_SAMPLE_COUNT] = {
        {"testsrc2-320x180.264", STREAM_KIND_AVC, 320, 180, 0, 40, proto_sample_data_0,
         proto_sample_data_0_size},
        {"testsrc2-176x144.m1v", STREAM_KIND_MPEG1, 176, 144, 0, 30, proto_sample_data_1,
         proto_sample_data_1_size},
        {"testsrc2-320x240.m2v", STREAM_KIND_MPEG2, 320, 240, 0, 30, proto_sample_data_2,
         proto_sample_data_2_size},
        {"testsrc2-352x288-tff.m2v", STREAM_KIND_MPEG2, 352, 288, 1, 25, proto_sample_data_3,
         proto_sample_data_3_size},
    };
    return index < PROTO_SAMPLE_COUNT ? &table[index] : NULL;
}

uint32_t proto_sample_index(const ProtoSample *s) {
    return (uint32_t)(s - proto_sample(0));
}

// The offset of the next 00 00 01 at or after `from`, or `size`.
static uint32_t proto_find_code(const uint8_t *d, uint32_t size, uint32_t from) {
    for (uint32_t i = from; i + 2 < size; i++)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    return size;
}

void proto_units_begin(ProtoUnits *u, const uint8_t *data, uint32_t size) {
    u->data = data;
    u->size = size;
    u->at = proto_find_code(data, size, 0);
}

int proto_units_next(ProtoUnits *u, const uint8_t **unit, uint32_t *length) {
    if (u->at >= u->size)
        return -1;
    uint32_t end = proto_find_code(u->data, u->size, u->at + 3);
    *unit = u->data + u->at;
    *length = end - u->at;
    u->at = end;
    return 0;
}

uint32_t proto_units_count(const uint8_t *data, uint32_t size) {
    ProtoUnits u;
    proto_units_begin(&u, data, size);
    const uint8_t *unit;
    uint32_t length, n = 0;
    while (proto_units_next(&u, &unit, &length) == 0)
        n++;
    return n;
}
