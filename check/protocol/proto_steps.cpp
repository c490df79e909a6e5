// zendral-check --protocol: shared moves.
#include "check/protocol/proto_steps.h"

#include <stdio.h>

uint32_t proto_half(const ProtoSample *s) {
    return proto_units_count(s->data, s->size) / 2;
}

int proto_whole(ProtoCtx *c, const ProtoSample *s) {
    c->sample = s;
    if (pc_begin(c, s->kind) != 0)
        return -1;
    const PcPlay how = {1, 0, 0, 1, 0};
    if (pc_play(c, &how) != PLAY_ENDED || pc_drain(c) != PLAY_ENDED)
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
    c->sample = s;
    if (pc_begin(c, s->kind) != 0)
        return -1;
    const PcPlay how = {1, 0, 0, 1, 0};
    if (pc_play(c, &how) != PLAY_ENDED || pc_drain(c) != PLAY_ENDED)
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

int proto_take_one(ProtoCtx *c) {
    pc_ask(c);
    for (;;) {
        const uint32_t before = c->pictures;
        const int r = pc_pump(c, PROTO_STALL_MS);
        if (r == PC_FAULT)
            return -1;
        if (r == PC_TIMEOUT) {
            proto_fail(c, "a picture asked for did not come within %u ms", PROTO_STALL_MS);
            return -1;
        }
        if (c->pictures > before)
            return 0;
    }
}

int proto_fill(ProtoCtx *c, uint32_t units) {
    const PcPlay how = {0, 0, units, 0, PROTO_HOLD_MS};
    for (;;) {
        const int r = pc_play(c, &how);
        if (r == PLAY_FAULT)
            return -1;
        if (r == PLAY_ENDED)
            return 0;
        // Held back: room for one more picture lets the QorDone out.
        while (c->command != PROTO_NO_COMMAND)
            if (proto_take_one(c) != 0)
                return -1;
    }
}
