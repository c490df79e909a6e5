// zendral-check --protocol: shared moves.
#include "check/protocol/proto_steps.h"

#include <stdio.h>

uint32_t proto_half(const ProtoSample *s) {
    return proto_units_count(s->data, s->size) / 2;
}

int proto_play_rest(ProtoCtx *c) {
    const PcPlay how = {1, 0, 0, 1, 0};
    if (pc_play(c, &how) != PLAY_ENDED || pc_drain(c) != PLAY_ENDED)
        return -1;
    return 0;
}

int proto_play_whole(ProtoCtx *c, const ProtoSample *s) {
    c->sample = s;
    if (pc_begin(c, s->kind) != 0)
        return -1;
    return proto_play_rest(c);
}

const ProtoSample *proto_begin_picked(ProtoCtx *c) {
    const ProtoSample *s = proto_pick(c, NULL);
    if (!s)
        return NULL;
    c->sample = s;
    if (pc_begin(c, s->kind) != 0)
        return NULL;
    return s;
}

int proto_whole(ProtoCtx *c, const ProtoSample *s) {
    if (proto_play_whole(c, s) != 0)
        return -1;
    if (c->pictures != s->pictures) {
        proto_fail(c, "%u pictures of %s were handed out, a decoder makes %u", c->pictures, s->name,
                   s->pictures);
        return -1;
    }
    return 0;
}

// Whether the server decodes `s`: one session of it, counted.
static int proto_try(ProtoCtx *c, const ProtoSample *s) {
    if (proto_play_whole(c, s) != 0)
        return -1;
    return c->pictures > 0;
}

const ProtoSample *proto_pick(ProtoCtx *c, const ProtoSample *unlike) {
    static const uint32_t order[PROTO_SAMPLE_COUNT] = {PROTO_SAMPLE_MPEG2, PROTO_SAMPLE_MPEG1,
                                                       PROTO_SAMPLE_AVC, PROTO_SAMPLE_MPEG2_TFF};
    for (uint32_t i = 0; i < PROTO_SAMPLE_COUNT; i++) {
        const ProtoSample *s = proto_sample(order[i]);
        if (unlike && s->width == unlike->width && s->height == unlike->height)
            continue;
        int *known = &c->carry->decodes[order[i]];
        if (*known < 0) {
            int r = proto_try(c, s);
            if (r < 0)
                return NULL;
            *known = r;
        }
        if (*known == 1)
            return s;
    }
    if (!unlike)
        proto_fail(c, "the server handed out no picture of any sample (H.264, MPEG-1, MPEG-2)");
    return NULL;
}

// How long proto_take_one waits for a picture before it feeds the next
// unit, in ms.
#define PROTO_FEED_AFTER_MS 50u

int proto_take_one(ProtoCtx *c) {
    pc_ask(c);
    const uint32_t before = c->pictures;
    const uint64_t start = plat_monotonic_ns();
    int ended = 0;
    while (c->pictures == before) {
        // A decoder may hold its pictures until more units come: a picture
        // that is late gets the next unit, as the client's feeder would
        // send it, and at the stream's end its EndOfStream.
        const uint8_t *unit;
        uint32_t length;
        const int r = pc_pump(c, PROTO_FEED_AFTER_MS);
        if (r == PC_FAULT)
            return -1;
        if ((plat_monotonic_ns() - start) / 1000000u > PROTO_STALL_MS) {
            proto_fail(c, "a picture asked for did not come within %u ms", PROTO_STALL_MS);
            return -1;
        }
        if (r != PC_TIMEOUT || c->command != PROTO_NO_COMMAND || ended)
            continue;
        if (proto_units_next(&c->cursor, &unit, &length) == 0) {
            if (pc_unit(c, unit, length, length) != 0)
                return -1;
        } else if (pc_end(c) != 0) {
            return -1;
        } else {
            ended = 1;
        }
    }
    return 0;
}

int proto_fill(ProtoCtx *c, uint32_t units) {
    const PcPlay how = {0, 0, units, 0, PROTO_HOLD_MS};
    for (;;) {
        const int r = pc_play(c, &how);
        if (r == PLAY_FAULT)
            return -1;
        if (r == PLAY_ENDED)
            return 0;
        // Held back: pictures taken make room and let the QorDone out;
        // the first one that comes ends it (a request may stay out).
        while (c->command != PROTO_NO_COMMAND) {
            pc_ask(c);
            const int r = pc_pump(c, PROTO_STALL_MS);
            if (r == PC_FAULT)
                return -1;
            if (r == PC_TIMEOUT) {
                proto_fail(c,
                           "a QorDone held back did not come within %u ms while pictures "
                           "were asked for (%u taken)",
                           PROTO_STALL_MS, c->pictures);
                return -1;
            }
        }
    }
}
