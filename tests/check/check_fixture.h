// A run with one stream of every verdict, for the report tests. The first
// picture lists are tiny; the failed stream carries both report images.
#ifndef ZENDRAL_TESTS_CHECK_FIXTURE_H
#define ZENDRAL_TESTS_CHECK_FIXTURE_H

#include "check/model/check_result.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// A name that needs every kind of escaping: markup, quotes, a table bar, a
// control character, a byte that is not UTF-8 and U+FFFE, which XML forbids.
#define FIXTURE_HOSTILE_NAME "a<b>&\"c'|*_\x01\xff\xEF\xBF\xBE.264"

// Fills a packed NV12 image with a ramp; `shift` moves it, so two images
// differ everywhere but slightly.
static inline void fixture_image(CheckImage *img, uint32_t w, uint32_t h, uint32_t shift) {
    size_t luma = (size_t)w * h, chroma = 2 * (((size_t)w + 1) / 2) * ((h + 1) / 2);
    img->width = w;
    img->height = h;
    img->nv12 = (uint8_t *)malloc(luma + chroma);
    for (size_t i = 0; i < luma; i++)
        img->nv12[i] = (uint8_t)(16 + (i % w) * 200 / w + shift * ((i / w) > h / 2));
    for (size_t i = 0; i < chroma; i++)
        img->nv12[luma + i] = (uint8_t)(i % 2 ? 128 + (i / 2 % 64) : 128 - (i / 2 % 64));
}

static inline void fixture_stream(CheckStreamResult *st, const char *name, uint32_t kind,
                                  CheckVerdict verdict, const char *reason) {
    check_stream_clear(st);
    st->name = name;
    check_result_set_path(st, name);
    st->reason = reason;
    st->kind = kind;
    st->verdict = verdict;
    st->expectation = "framemd5";
    st->first_diff = -1;
    st->first_changed = -1;
    st->picture_count = 30;
    st->expected_count = 30;
    st->seconds = 1.25;
    st->pictures_per_second = 24.0;
    st->unit_timing = {120, 800, 2400, 3100};
    st->picture_timing = {30, 150, 900, 1200};
}

// Streams: 0 pass, 1 fail at picture 12 (with images), 2 fail on the whole
// output hash, 3 skip, 4 error, 5 timeout, 6 pass with the hostile name.
static inline void fixture_run(CheckRunResult *run, const char *suite) {
    *run = CheckRunResult();
    run->stream_count = 7;
    run->streams = check_streams_new(run->stream_count);
    run->seconds = 9.5;
    run->suite_name = suite;
    CheckStreamResult *s = run->streams;
    fixture_stream(&s[0], "testsrc2-320x240.m2v", 3, CHECK_VERDICT_PASS, "");
    fixture_stream(&s[1], "testsrc2-320x180.264", 0, CHECK_VERDICT_FAIL, "");
    s[1].first_diff = 12;
    strcpy(s[1].expected_md5, "0123456789abcdef0123456789abcdef");
    strcpy(s[1].got_md5, "fedcba9876543210fedcba9876543210");
    s[1].expectation = "reference";
    fixture_image(&s[1].got_image, 64, 48, 40);
    fixture_image(&s[1].expected_image, 64, 48, 0);
    fixture_stream(&s[2], "BA1_Sony_D", 0, CHECK_VERDICT_FAIL, "");
    strcpy(s[2].expected_md5, "00000000000000000000000000000000");
    strcpy(s[2].got_md5, "11111111111111111111111111111111");
    s[2].expectation = "fluster";
    s[2].expected_count = 0; // a suite vector has one hash of the whole output
    fixture_stream(&s[3], "Hi422FR1_SONY_A", 0, CHECK_VERDICT_SKIP,
                   "output format yuv422p10le: not comparable");
    s[3].picture_count = 0;
    fixture_stream(&s[4], "broken.vc1", 1, CHECK_VERDICT_ERROR,
                   "protocol fault: picture 3 has Width 0");
    fixture_stream(&s[5], "slow.m1v", 2, CHECK_VERDICT_TIMEOUT,
                   "no QorDone within 10000 ms of QorExec");
    fixture_stream(&s[6], FIXTURE_HOSTILE_NAME, 3, CHECK_VERDICT_PASS, "");
}

// Makes a passed stream a --compare-run regression: `picture` changed
// since the saved run, whose hash was "ab" repeated.
static inline void fixture_regression(CheckStreamResult *st, uint32_t picture) {
    st->pictures = (CheckPicture *)calloc(st->picture_count, sizeof(CheckPicture));
    for (uint32_t i = 0; i < st->picture_count; i++)
        strcpy(st->pictures[i].nv12_md5, "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd");
    st->verdict = CHECK_VERDICT_FAIL;
    st->gate = CHECK_GATE_REGRESSION;
    st->first_changed = picture;
    strcpy(st->changed_was_md5, "abababababababababababababababab");
    strcpy(st->changed_now_md5, "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd");
    fixture_image(&st->changed_image, 64, 48, 90);
    check_set_text(&st->reason, "1 picture changed since run.txt: picture %u", picture);
}

static inline void fixture_free(CheckRunResult *run) {
    for (uint32_t i = 0; i < run->stream_count; i++) {
        free(run->streams[i].pictures);
        free(run->streams[i].path);
        free(run->streams[i].got_image.nv12);
        free(run->streams[i].expected_image.nv12);
        free(run->streams[i].changed_image.nv12);
    }
    check_streams_free(run->streams);
    *run = CheckRunResult();
}

#endif
