// zendral-check -j: the streams' expected decoding cost (check_plan_cost.h).
#include "check/run/check_plan_cost.h"

#include "wire/shared_block.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Bytes of a header's start kept (emulation prevention removed) for
// reading it: a sequence parameter set's size fields come within them.
#define CHECK_COST_HEADER_BYTES 128u
// One core's decoding time, in ns per picture pixel and per stream byte:
// H.264 and VC-1 (their entropy decoding costs most per byte), MPEG-1 and
// MPEG-2. Rough figures of libavcodec on one core; only their ranks count.
#define CHECK_COST_NS_PIXEL_AVC 3u
#define CHECK_COST_NS_BYTE_AVC 120u
#define CHECK_COST_NS_PIXEL_MPEG 2u
#define CHECK_COST_NS_BYTE_MPEG 25u

// Reads bits most significant first; past the end it reads zeros and sets
// `over`.
typedef struct CheckBits {
    const uint8_t *data;
    size_t size, at; // at: in bits
    int over;
} CheckBits;

static uint32_t check_bits(CheckBits *b, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++, b->at++) {
        const int bit = b->at / 8 < b->size ? (b->data[b->at / 8] >> (7 - b->at % 8)) & 1 : 0;
        b->over |= b->at / 8 >= b->size;
        v = (v << 1) | (uint32_t)bit;
    }
    return v;
}

// An Exp-Golomb code; a run of more than 31 zeros sets `over`.
static uint32_t check_bits_ue(CheckBits *b) {
    uint32_t zeros = 0;
    while (!b->over && check_bits(b, 1) == 0)
        if (++zeros > 31) {
            b->over = 1;
            return 0;
        }
    return zeros ? (1u << zeros) - 1 + check_bits(b, zeros) : 0;
}

// A scaling list of a sequence parameter set: read past it.
static void check_skip_scaling_list(CheckBits *b, uint32_t size) {
    int last = 8, next = 8;
    for (uint32_t j = 0; j < size && !b->over; j++) {
        if (next != 0) {
            const uint32_t code = check_bits_ue(b);
            const int delta = (code & 1) ? (int)((code + 1) / 2) : -(int)(code / 2);
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// The high profiles' fields before log2_max_frame_num.
static void check_sps_high(CheckBits *b) {
    const uint32_t chroma = check_bits_ue(b);
    if (chroma == 3)
        check_bits(b, 1);
    check_bits_ue(b);
    check_bits_ue(b);
    check_bits(b, 1);
    if (check_bits(b, 1))
        for (uint32_t i = 0; i < (chroma == 3 ? 12u : 8u) && !b->over; i++)
            if (check_bits(b, 1))
                check_skip_scaling_list(b, i < 6 ? 16 : 64);
}

// An H.264 sequence parameter set's picture size (its NAL header byte at
// rbsp[0], emulation prevention removed). 0, or -1 when it cannot be read.
static int check_sps_size(const uint8_t *rbsp, size_t size, CheckCostHead *out) {
    CheckBits b = {rbsp, size, 8, 0};
    const uint32_t profile = check_bits(&b, 8);
    check_bits(&b, 16);
    check_bits_ue(&b);
    static const uint8_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (memchr(kHigh, (int)profile, sizeof kHigh))
        check_sps_high(&b);
    check_bits_ue(&b);
    const uint32_t poc_type = check_bits_ue(&b);
    if (poc_type == 0) {
        check_bits_ue(&b);
    } else if (poc_type == 1) {
        check_bits(&b, 1);
        check_bits_ue(&b);
        check_bits_ue(&b);
        const uint32_t cycle = check_bits_ue(&b);
        for (uint32_t i = 0; i < cycle && !b.over; i++)
            check_bits_ue(&b);
    }
    check_bits_ue(&b);
    check_bits(&b, 1);
    const uint32_t mbs_w = check_bits_ue(&b) + 1, units_h = check_bits_ue(&b) + 1;
    const uint32_t frame_mbs_only = check_bits(&b, 1);
    if (b.over || mbs_w > 1024 || units_h > 1024)
        return -1;
    out->width = mbs_w * 16;
    out->height = units_h * 16 * (2 - frame_mbs_only);
    return 0;
}

// A header's first bytes from `p` on, with the 00 00 03 emulation
// prevention bytes taken out. Returns the bytes kept.
static size_t check_unescape(const uint8_t *p, const uint8_t *end, uint8_t *out) {
    size_t n = 0, zeros = 0;
    for (; p < end && n < CHECK_COST_HEADER_BYTES; p++) {
        if (zeros >= 2 && *p == 3) {
            zeros = 0;
            continue;
        }
        if (zeros >= 2 && *p <= 2)
            break; // the next start code
        zeros = *p == 0 ? zeros + 1 : 0;
        out[n++] = *p;
    }
    return n;
}

// The kind a stream's first start code says, for a stream of no kind.
static uint32_t check_cost_guess(const uint8_t *p) {
    if (p[0] == 0xB3)
        return STREAM_KIND_MPEG2; // MPEG-1 and MPEG-2 cost alike
    if (p[0] == 0x0F)
        return STREAM_KIND_VC1;
    return STREAM_KIND_AVC;
}

// One unit after a start code (p: its first byte, up to `end`).
static void check_cost_unit(uint32_t kind, const uint8_t *p, const uint8_t *end,
                            CheckCostHead *out) {
    const size_t left = (size_t)(end - p);
    if (kind == STREAM_KIND_AVC) {
        const uint32_t type = p[0] & 0x1F;
        if ((type == 1 || type == 5) && left > 1 && (p[1] & 0x80))
            out->pictures++; // first_mb_in_slice 0: a picture's first slice
        uint8_t rbsp[CHECK_COST_HEADER_BYTES];
        if (type == 7 && out->width == 0)
            check_sps_size(rbsp, check_unescape(p, end, rbsp), out);
    } else if (kind == STREAM_KIND_VC1) {
        out->pictures += p[0] == 0x0D;
        if (p[0] == 0x0F && left >= 7 && out->width == 0 && (p[1] >> 6) == 3) {
            // Advanced profile: 16 bits of level and rates, then the sizes.
            CheckBits b = {p + 1, left - 1, 16, 0};
            out->width = (check_bits(&b, 12) + 1) * 2;
            out->height = (check_bits(&b, 12) + 1) * 2;
        }
    } else {
        out->pictures += p[0] == 0x00;
        if (p[0] == 0xB3 && left >= 4 && out->width == 0) {
            out->width = ((uint32_t)p[1] << 4) | (p[2] >> 4);
            out->height = ((uint32_t)(p[2] & 0x0F) << 8) | p[3];
        }
    }
}

CheckCostHead check_cost_head(uint32_t kind, const uint8_t *head, size_t length) {
    CheckCostHead out = {0, 0, 0};
    const uint8_t *end = head + length;
    for (const uint8_t *p = head; p + 3 < end; p++) {
        if (p[0] != 0 || p[1] != 0 || p[2] != 1)
            continue;
        check_cost_unit(kind, p + 3, end, &out);
        p += 2;
    }
    return out;
}

uint64_t check_cost_estimate(uint32_t kind, const CheckCostHead *head, uint64_t head_bytes,
                             uint64_t file_bytes) {
    const int mpeg = kind == STREAM_KIND_MPEG1 || kind == STREAM_KIND_MPEG2;
    uint64_t pictures = head->pictures;
    if (head_bytes > 0 && file_bytes > head_bytes)
        pictures = (uint64_t)((double)pictures * (double)file_bytes / (double)head_bytes);
    const uint64_t pixels = (uint64_t)head->width * head->height * pictures;
    return pixels * (mpeg ? CHECK_COST_NS_PIXEL_MPEG : CHECK_COST_NS_PIXEL_AVC) +
           file_bytes * (mpeg ? CHECK_COST_NS_BYTE_MPEG : CHECK_COST_NS_BYTE_AVC);
}

uint64_t check_cost_of_file(const char *path, uint32_t kind) {
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    uint8_t *head = (uint8_t *)malloc(CHECK_COST_HEAD);
    size_t got = head ? fread(head, 1, CHECK_COST_HEAD, f) : 0;
    long long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = (long long)ftell(f);
    fclose(f);
    if (size < (long long)got)
        size = (long long)got;
    for (size_t i = 0; kind >= STREAM_KIND_COUNT && i + 3 < got; i++)
        if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1)
            kind = check_cost_guess(head + i + 3); // the kind its first header says
    const CheckCostHead h = check_cost_head(kind, head ? head : (const uint8_t *)"", got);
    free(head);
    return check_cost_estimate(kind, &h, got, (uint64_t)size);
}

typedef struct CheckCostRank {
    uint64_t cost;
    uint32_t item;
} CheckCostRank;

// The costlier first; of equal costs the earlier item.
static int check_cost_compare(const void *a, const void *b) {
    const CheckCostRank *x = (const CheckCostRank *)a, *y = (const CheckCostRank *)b;
    if (x->cost != y->cost)
        return x->cost > y->cost ? -1 : 1;
    return x->item < y->item ? -1 : x->item > y->item;
}

int check_cost_order(const uint64_t *costs, uint32_t count, uint32_t *order) {
    CheckCostRank *ranks = (CheckCostRank *)malloc((count ? count : 1) * sizeof *ranks);
    for (uint32_t i = 0; i < count; i++) {
        order[i] = i;
        if (ranks)
            ranks[i] = {costs[i], i};
    }
    if (!ranks)
        return -1;
    qsort(ranks, count, sizeof *ranks, check_cost_compare);
    for (uint32_t i = 0; i < count; i++)
        order[i] = ranks[i].item;
    free(ranks);
    return 0;
}

uint32_t check_cost_lowered_from(const uint64_t *costs, const uint32_t *order, uint32_t count,
                                 uint32_t jobs) {
    uint64_t sum = 0;
    for (uint32_t p = 0; p < count; p++)
        sum += costs[order[p]];
    const uint64_t share = sum / (jobs ? jobs : 1); // a cost above it: cost * jobs > sum
    uint32_t after_last = 0;
    for (uint32_t p = 0; p < count; p++)
        if (costs[order[p]] > share)
            after_last = p + 1; // the order is costliest first, but need not be
    return after_last == 0 ? count : after_last;
}
