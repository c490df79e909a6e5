// The stream kinds the protocol carries, in one table that every program
// reads: the client's file dialog (its filters), zendral-check (a file's
// kind from its extension, --kind, a suite's codec, the names in its
// reports, the reference decoder) and the server (the decoder of a kind).
// The codes are those of ResetParams::StreamKind (wire/shared_block.h).
#ifndef ZENDRAL_WIRE_STREAM_KINDS_H
#define ZENDRAL_WIRE_STREAM_KINDS_H

#include "wire/shared_block.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// The open-file dialog's own pair of each kind: the description and the
// patterns, exactly as the dialog shows them. Literals, so that the client
// builds its NUL-separated filter lists from them at compile time; the
// patterns' extensions come first in the kind's `extensions`.
#define WIRE_KIND_AVC_FILTER_NAME "264, h264, avc"
#define WIRE_KIND_AVC_FILTER_PATTERN "*.264;*.h264;*.avc"
#define WIRE_KIND_VC1_FILTER_NAME "vc1"
#define WIRE_KIND_VC1_FILTER_PATTERN "*.vc1"
#define WIRE_KIND_MPEG1_FILTER_NAME "mp1, m1v"
#define WIRE_KIND_MPEG1_FILTER_PATTERN "*.mp1;*.m1v"
#define WIRE_KIND_MPEG2_FILTER_NAME "mp2, m2v"
#define WIRE_KIND_MPEG2_FILTER_PATTERN "*.mp2;*.m2v"

// Room for a kind's extensions and --kind words, each list NULL-ended.
#define WIRE_KIND_MAX_EXTENSIONS 6
#define WIRE_KIND_MAX_WORDS 3

typedef struct WireStreamKind {
    uint32_t code;              // StreamKindCode, also the row's index
    const char *name;           // as messages and reports say it: "H.264"
    const char *tag;            // one word of letters and digits: "H264"
    const char *filter_name;    // the dialog's description of the kind's files
    const char *filter_pattern; // the dialog's patterns
    const char *extensions[WIRE_KIND_MAX_EXTENSIONS]; // lower case, without the dot
    const char *words[WIRE_KIND_MAX_WORDS];           // zendral-check's --kind names, lower case
    const char *suite_codec;                          // a Fluster suite's "codec" of the kind
    const char *av_decoder; // libavcodec's decoder (avcodec_find_decoder_by_name)
    const char *av_demuxer; // libavformat's demuxer of the raw stream
} WireStreamKind;

// "VC1" and "MPEG1_VIDEO" are not Fluster's own codec names: they let
// suites of one's own hold the other two kinds the protocol carries.
static constexpr WireStreamKind WireStreamKinds[STREAM_KIND_COUNT] = {
    {STREAM_KIND_AVC,
     "H.264",
     "H264",
     WIRE_KIND_AVC_FILTER_NAME,
     WIRE_KIND_AVC_FILTER_PATTERN,
     {"264", "h264", "avc", "26l", "jsv", NULL},
     {"avc", "h264", NULL},
     "H.264",
     "h264",
     "h264"},
    {STREAM_KIND_VC1,
     "VC-1",
     "VC1",
     WIRE_KIND_VC1_FILTER_NAME,
     WIRE_KIND_VC1_FILTER_PATTERN,
     {"vc1", NULL},
     {"vc1", "vc-1", NULL},
     "VC1",
     "vc1",
     "vc1"},
    {STREAM_KIND_MPEG1,
     "MPEG-1",
     "MPEG1",
     WIRE_KIND_MPEG1_FILTER_NAME,
     WIRE_KIND_MPEG1_FILTER_PATTERN,
     {"mp1", "m1v", NULL},
     {"mpeg1", "mp1", NULL},
     "MPEG1_VIDEO",
     "mpeg1video",
     "mpegvideo"},
    {STREAM_KIND_MPEG2,
     "MPEG-2",
     "MPEG2",
     WIRE_KIND_MPEG2_FILTER_NAME,
     WIRE_KIND_MPEG2_FILTER_PATTERN,
     {"mp2", "m2v", "mpv", NULL},
     {"mpeg2", "mp2", NULL},
     "MPEG2_VIDEO",
     "mpeg2video",
     "mpegvideo"},
};
static_assert(WireStreamKinds[STREAM_KIND_AVC].code == STREAM_KIND_AVC &&
                  WireStreamKinds[STREAM_KIND_VC1].code == STREAM_KIND_VC1 &&
                  WireStreamKinds[STREAM_KIND_MPEG1].code == STREAM_KIND_MPEG1 &&
                  WireStreamKinds[STREAM_KIND_MPEG2].code == STREAM_KIND_MPEG2,
              "a kind's row is its code");

// The row of `code`, or NULL for a code that is none.
static inline const WireStreamKind *wire_stream_kind(uint32_t code) {
    return code < STREAM_KIND_COUNT ? &WireStreamKinds[code] : NULL;
}

// 1 when `text` equals `lower` (lower case) in ASCII, whatever text's case.
static inline int wire_kind_same_word(const char *text, const char *lower) {
    for (; *text && *lower; text++, lower++) {
        const char c = *text >= 'A' && *text <= 'Z' ? (char)(*text - 'A' + 'a') : *text;
        if (c != *lower)
            return 0;
    }
    return *text == '\0' && *lower == '\0';
}

// The kind of a file name's extension (`ext` without the dot, any case), or
// STREAM_KIND_COUNT when no kind has it.
static inline uint32_t wire_kind_of_extension(const char *ext) {
    for (uint32_t k = 0; k < STREAM_KIND_COUNT; k++)
        for (size_t i = 0; WireStreamKinds[k].extensions[i]; i++)
            if (wire_kind_same_word(ext, WireStreamKinds[k].extensions[i]))
                return k;
    return STREAM_KIND_COUNT;
}

// The kind of a --kind word (any case) or of its code as a digit, or
// STREAM_KIND_COUNT.
static inline uint32_t wire_kind_of_word(const char *word) {
    for (uint32_t k = 0; k < STREAM_KIND_COUNT; k++) {
        if (word[0] == (char)('0' + k) && word[1] == '\0')
            return k;
        for (size_t i = 0; WireStreamKinds[k].words[i]; i++)
            if (wire_kind_same_word(word, WireStreamKinds[k].words[i]))
                return k;
    }
    return STREAM_KIND_COUNT;
}

// "0 (H.264), 1 (VC-1), 2 (MPEG-1), 3 (MPEG-2)" into out[size], for a
// message about a code that is none.
static inline void wire_kind_codes_text(char *out, size_t size) {
    size_t used = 0;
    out[0] = '\0';
    for (uint32_t k = 0; k < STREAM_KIND_COUNT && used < size; k++)
        used += (size_t)snprintf(out + used, size - used, "%s%u (%s)", k ? ", " : "", k,
                                 WireStreamKinds[k].name);
}

// The kind of a suite's "codec" (exactly as written), or STREAM_KIND_COUNT.
static inline uint32_t wire_kind_of_suite_codec(const char *codec) {
    for (uint32_t k = 0; k < STREAM_KIND_COUNT; k++)
        if (strcmp(codec, WireStreamKinds[k].suite_codec) == 0)
            return k;
    return STREAM_KIND_COUNT;
}

#endif
