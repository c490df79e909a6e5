// zendral-check --protocol: picture requests and their answers, the end of
// a stream, the picture fields, units at the area's limit, and each kind's
// sample counted.
#include "check/protocol/proto_cases.h"

#include "check/protocol/proto_steps.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Requests asked one at a time, each followed by a pause in which a second
// answer would show.
#define PROTO_SINGLE_REQUESTS 4u

ProtoVerdict proto_case_request_once(ProtoCtx *c) {
    const ProtoSample *s = proto_begin_picked(c);
    if (!s)
        return PROTO_FAIL;
    // Asked from the start, so no picture is ever unasked for here.
    const PcPlay some = {1, 1, 0, 0, PROTO_HOLD_MS};
    if (pc_play(c, &some) == PLAY_FAULT)
        return PROTO_FAIL;
    while (c->pictures < 1)
        if (proto_take_one(c) != 0)
            return PROTO_FAIL;
    for (uint32_t i = 0; i < PROTO_SINGLE_REQUESTS; i++)
        if (pc_quiet(c, PROTO_QUIET_MS / 2) != 0 || proto_take_one(c) != 0)
            return PROTO_FAIL;
    if (pc_quiet(c, PROTO_QUIET_MS) != 0 || pc_reset(c) != 0)
        return PROTO_FAIL;
    return PROTO_PASS;
}

ProtoVerdict proto_case_request_unasked(ProtoCtx *c) {
    // Pictures made and waiting, none asked for: the server must keep them.
    const ProtoSample *s = proto_begin_picked(c);
    if (!s || proto_fill(c, proto_half(s)) != 0 || pc_quiet(c, PROTO_QUIET_MS) != 0)
        return PROTO_FAIL;
    if (proto_play_rest(c) != 0)
        return PROTO_FAIL;
    return PROTO_PASS;
}

// The picture fields as the client holds them after a QorAvailable: a copy
// to hold them against.
typedef struct ProtoHeld {
    uint8_t *copy; // FrameHeader and PictureArea
    size_t size;
} ProtoHeld;

static const uint8_t *proto_fields(ProtoCtx *c) {
    return (const uint8_t *)&c->link.block->FrameHeader;
}

// The first byte of the fields unlike the copy, as "offset N"; 0 when alike.
static int proto_fields_changed(ProtoCtx *c, const ProtoHeld *h, const char *when) {
    const uint8_t *now = proto_fields(c);
    if (memcmp(now, h->copy, h->size) == 0)
        return 0;
    size_t at = 0;
    while (at < h->size && now[at] == h->copy[at])
        at++;
    proto_fail(c,
               "the picture fields changed %s, while the client still held its picture: "
               "first at byte %lu of %s",
               when, (unsigned long)(at < 16 ? at : at - 16),
               at < 16 ? "FrameHeader" : "PictureArea");
    return 1;
}

ProtoVerdict proto_case_request_fields(ProtoCtx *c) {
    const ProtoSample *s = proto_pick(c, NULL);
    if (!s)
        return PROTO_FAIL;
    ProtoHeld h = {NULL, sizeof(SharedFrameHeader) + PICTURE_AREA_SIZE};
    h.copy = (uint8_t *)malloc(h.size);
    if (!h.copy)
        return proto_na(c, "no memory for a copy of the picture fields");
    c->sample = s;
    ProtoVerdict v = PROTO_FAIL;
    if (pc_begin(c, s->kind) == 0 && proto_take_one(c) == 0) {
        memcpy(h.copy, proto_fields(c), h.size);
        proto_note(&c->link, "picture fields copied; more units, no request");
        // More units make more pictures; then a reset and a new session.
        const PcPlay more = {0, 0, 0, 0, PROTO_HOLD_MS};
        if (pc_play(c, &more) != PLAY_FAULT && pc_quiet(c, PROTO_QUIET_MS) == 0 &&
            !proto_fields_changed(c, &h, "as more units were decoded") && pc_reset(c) == 0 &&
            !proto_fields_changed(c, &h, "at a reset request") && pc_begin(c, s->kind) == 0 &&
            proto_fill(c, proto_half(s) / 2) == 0 && pc_quiet(c, PROTO_QUIET_MS) == 0 &&
            !proto_fields_changed(c, &h, "in the next session before its first request"))
            v = pc_reset(c) == 0 ? PROTO_PASS : PROTO_FAIL;
    }
    free(h.copy);
    return v;
}

ProtoVerdict proto_case_end(ProtoCtx *c) {
    const ProtoSample *s = proto_begin_picked(c);
    if (!s)
        return PROTO_FAIL;
    const PcPlay units = {1, 0, 0, 0, 0};
    if (pc_play(c, &units) != PLAY_ENDED)
        return PROTO_FAIL;
    // Nobody asks for a while after EndOfStream (beyond a request already
    // out): its QorDone must wait for the pictures still to come.
    const uint32_t before = c->pictures;
    if (before >= s->pictures)
        return proto_na(c, "every picture of %s was out before EndOfStream", s->name);
    if (pc_end(c) != 0)
        return PROTO_FAIL;
    const uint64_t until = plat_monotonic_ns() + (uint64_t)PROTO_HOLD_MS * 1000000u;
    for (uint64_t now = plat_monotonic_ns(); now < until; now = plat_monotonic_ns()) {
        const int r = pc_pump(c, (uint32_t)((until - now) / 1000000u) + 1);
        if (r == PC_FAULT)
            return PROTO_FAIL;
        if (r == PC_DONE && c->pictures < s->pictures)
            return proto_fail(c,
                              "EndOfStream's QorDone came with %u of %s's %u pictures handed "
                              "out: a client that ends there loses the rest",
                              c->pictures, s->name, s->pictures);
        if (r == PC_DONE || r == PC_TIMEOUT)
            break;
    }
    if (pc_drain(c) != PLAY_ENDED)
        return PROTO_FAIL;
    if (c->pictures != s->pictures)
        return proto_fail(c, "EndOfStream's QorDone came with %u of %s's %u pictures handed out",
                          c->pictures, s->name, s->pictures);
    return PROTO_PASS;
}

ProtoVerdict proto_case_headers(ProtoCtx *c) {
    c->check_headers = 1;
    int any = 0;
    for (uint32_t i = 0; i < PROTO_SAMPLE_COUNT; i++) {
        const ProtoSample *s = proto_sample(i);
        if (c->carry->decodes[i] == 0)
            continue;
        if (proto_play_whole(c, s) != 0)
            return PROTO_FAIL;
        any += c->pictures > 0;
    }
    return any ? PROTO_PASS : proto_na(c, "the server handed out no picture");
}

// One unit whose UnitLength word says `length_word`: its QorDone must come,
// and the server must decode a whole stream after it.
static ProtoVerdict proto_unit_limit(ProtoCtx *c, uint32_t length, uint32_t length_word) {
    const ProtoSample *s = proto_pick(c, NULL);
    if (!s)
        return PROTO_FAIL;
    uint8_t *unit = (uint8_t *)malloc(length);
    if (!unit)
        return proto_na(c, "no memory for a unit of %u bytes", length);
    // A start code, then filler a parser skips (MPEG user data, H.264
    // filler data).
    memset(unit, 0xFF, length);
    unit[0] = 0, unit[1] = 0, unit[2] = 1;
    unit[3] = s->kind == STREAM_KIND_AVC ? 0x0C : 0xB2;
    c->sample = s;
    int ok = pc_begin(c, s->kind) == 0 && pc_unit(c, unit, length, length_word) == 0;
    free(unit);
    if (!ok)
        return PROTO_FAIL;
    const int r = pc_await_done(c, PROTO_STALL_MS);
    if (r == PC_FAULT)
        return PROTO_FAIL;
    if (r != PC_DONE)
        return proto_fail(c, "a DecodeUnit with UnitLength %u had no QorDone within %u ms",
                          length_word, PROTO_STALL_MS);
    if (pc_reset(c) != 0)
        return PROTO_FAIL;
    return proto_whole(c, s) == 0 ? PROTO_PASS : PROTO_FAIL;
}

ProtoVerdict proto_case_unit_full(ProtoCtx *c) {
    return proto_unit_limit(c, UNIT_AREA_SIZE, UNIT_AREA_SIZE);
}

ProtoVerdict proto_case_unit_beyond(ProtoCtx *c) {
    // Just beyond the area, and far beyond the block.
    ProtoVerdict v = proto_unit_limit(c, 64, UNIT_AREA_SIZE + 1);
    return v == PROTO_PASS ? proto_unit_limit(c, 64, 0xFFFFFFF0u) : v;
}

// A whole stream of sample `index`, counted.
static ProtoVerdict proto_stream(ProtoCtx *c, uint32_t index) {
    const ProtoSample *s = proto_sample(index);
    if (proto_play_whole(c, s) != 0)
        return PROTO_FAIL;
    c->carry->decodes[index] = c->pictures > 0;
    if (c->pictures == 0)
        return proto_na(c, "the server handed out no picture of %s: it does not decode this kind",
                        s->name);
    if (c->pictures != s->pictures)
        return proto_fail(c, "%u pictures of %s were handed out, a decoder makes %u", c->pictures,
                          s->name, s->pictures);
    if (s->interlaced && c->interlaced != c->pictures)
        return proto_fail(c,
                          "%u of %s's %u pictures were not marked Interlaced; its pictures "
                          "are two woven fields",
                          c->pictures - c->interlaced, s->name, c->pictures);
    return PROTO_PASS;
}

ProtoVerdict proto_case_stream_avc(ProtoCtx *c) {
    return proto_stream(c, PROTO_SAMPLE_AVC);
}
ProtoVerdict proto_case_stream_mpeg1(ProtoCtx *c) {
    return proto_stream(c, PROTO_SAMPLE_MPEG1);
}
ProtoVerdict proto_case_stream_mpeg2(ProtoCtx *c) {
    return proto_stream(c, PROTO_SAMPLE_MPEG2);
}
ProtoVerdict proto_case_stream_interlaced(ProtoCtx *c) {
    return proto_stream(c, PROTO_SAMPLE_MPEG2_TFF);
}
