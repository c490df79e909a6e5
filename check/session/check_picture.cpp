// zendral-check: one stream's pictures: the header check, the copy into the
// pipeline, what the pipeline does with each, and each hashed (and perhaps
// converted) picture against the expectation.
#include "check/session/check_session_state.h"

#include "check/model/check_compare.h"

#include "display/frame_convert.h"
#include "link/server_link.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Mismatches printed one by one; the rest are counted.
#define CHECK_SHOWN_MISMATCHES 10u

static int check_wants_png(const CheckStreamWork *w, uint32_t index) {
    for (uint32_t i = 0; i < w->png_count; i++)
        if (w->png_index[i] == index)
            return 1;
    return 0;
}

// Room for one more picture in r->pictures. -1 when out of memory.
static int check_grow(CheckSession *s) {
    if (s->r->picture_count < s->capacity)
        return 0;
    uint32_t capacity = s->capacity ? s->capacity * 2 : 256;
    CheckPicture *pictures =
        (CheckPicture *)realloc(s->r->pictures, capacity * sizeof *s->r->pictures);
    if (!pictures)
        return -1;
    s->r->pictures = pictures;
    s->capacity = capacity;
    return 0;
}

// The FrameHeader must describe a picture the client can take. Returns
// CHECK_EXIT_OK, or CHECK_EXIT_FAULT with the verdict set.
static int check_header(CheckSession *s, const SharedFrameHeader *fh, uint32_t index) {
    char text[CHECK_REASON_SIZE];
    if (index >= s->w->max_pictures) {
        snprintf(text, sizeof text,
                 "protocol fault: more than %u pictures; the server does not end the stream (a "
                 "synthetic source needs --stop-after)",
                 s->w->max_pictures);
    } else if (!check_pipeline_accepts(fh) || fh->Width == 0 || fh->Height == 0) {
        snprintf(text, sizeof text,
                 "protocol fault: picture %u has Width %u Height %u Pitch %u Interlaced %u; a "
                 "picture needs 1..%u x 1..%u pixels, Width <= Pitch <= %u, and both planes "
                 "inside the %u bytes of PictureArea",
                 index, fh->Width, fh->Height, fh->Pitch, fh->Interlaced, PICTURE_MAX_WIDTH,
                 PICTURE_MAX_HEIGHT, PICTURE_MAX_PITCH, PICTURE_AREA_SIZE);
    } else {
        return CHECK_EXIT_OK;
    }
    check_record_verdict(s, CHECK_VERDICT_ERROR, "%s", text);
    return CHECK_EXIT_FAULT;
}

// The picture as framemd5 packs it (no pitch padding), for the reports.
static void check_keep_image(CheckImage *img, const SharedFrameHeader *fh, const uint8_t *planes) {
    const uint32_t w = fh->Width, h = fh->Height, cw = 2 * ((w + 1) / 2), ch = (h + 1) / 2;
    free(img->nv12);
    img->nv12 = (uint8_t *)malloc((size_t)w * h + (size_t)cw * ch);
    if (!img->nv12)
        return;
    img->width = w;
    img->height = h;
    for (uint32_t y = 0; y < h; y++)
        memcpy(img->nv12 + (size_t)y * w, planes + (size_t)y * fh->Pitch, w);
    const uint8_t *chroma = planes + (size_t)h * fh->Pitch;
    for (uint32_t y = 0; y < ch; y++)
        memcpy(img->nv12 + (size_t)w * h + (size_t)y * cw, chroma + (size_t)y * fh->Pitch, cw);
}

// Compares the picture with the expectation; the first difference is kept.
static void check_expected(CheckSession *s, const CheckPicture *p, uint32_t index) {
    const CheckExpect *e = s->in->expect;
    const int listed = index < e->count;
    const char *why =
        check_picture_mismatch(e->count, index, listed ? e->refs[index].size : 0,
                               listed ? e->refs[index].md5 : "", p->nv12_size, p->nv12_md5);
    if (!why)
        return;
    CheckStreamResult *r = s->r;
    if (s->mismatches == 0) {
        r->first_diff = index;
        snprintf(r->expected_md5, sizeof r->expected_md5, "%s",
                 index < e->count ? e->refs[index].md5 : "");
        snprintf(r->got_md5, sizeof r->got_md5, "%s", p->nv12_md5);
    }
    if (s->mismatches++ < CHECK_SHOWN_MISMATCHES && s->in->note) {
        std::string note;
        if (index < e->count)
            check_set_text(&note, "%s: picture %u: %s: %u %s, expected %u %s", r->name.c_str(),
                           index, why, p->nv12_size, p->nv12_md5, e->refs[index].size,
                           e->refs[index].md5);
        else
            check_set_text(&note, "%s: picture %u: %s", r->name.c_str(), index, why);
        s->in->note(s->in->note_ctx, note.c_str());
    }
}

// --compare-run: 1 for the first picture that differs from the saved run's
// (its index and the saved hash are kept), for the report's picture.
static int check_changed_since_saved(const CheckExpect *e, CheckStreamResult *r,
                                     const CheckPicture *p, uint32_t index) {
    if (!e->saved || r->first_changed >= 0)
        return 0;
    const CheckPicture *was = index < e->saved->picture_count ? &e->saved->pictures[index] : NULL;
    if (was && was->nv12_size == p->nv12_size && strcmp(was->nv12_md5, p->nv12_md5) == 0 &&
        was->width == p->width && was->height == p->height)
        return 0;
    r->first_changed = index;
    snprintf(r->changed_was_md5, sizeof r->changed_was_md5, "%s", was ? was->nv12_md5 : "");
    return 1;
}

// One converted and hashed picture, in index order (the pipeline's `done`).
// A non-zero return ends the session with that code.
int check_picture_done(void *ctx, uint32_t index, const SharedFrameHeader *fh,
                       const uint8_t *planes, const CheckPicture *result, const uint8_t *bgr,
                       uint32_t stride) {
    CheckSession *s = (CheckSession *)ctx;
    CheckStreamResult *r = s->r;
    if (check_grow(s) != 0) {
        check_record_verdict(s, CHECK_VERDICT_ERROR, "%s",
                             "realloc: out of memory for the picture list");
        return CHECK_EXIT_FAULT;
    }
    CheckPicture *p = &r->pictures[index];
    *p = *result;
    r->picture_count = index + 1;
    if (index > 0 && (fh->Width != r->pictures[0].width || fh->Height != r->pictures[0].height))
        s->size_changed = 1;
    s->interlaced += fh->Interlaced != 0;
    if (s->in->picture)
        s->in->picture(s->in->lines_ctx, index, p);
    const uint32_t before = s->mismatches;
    check_expected(s, p, index);
    if (before == 0 && s->mismatches > 0)
        check_keep_image(&r->got_image, fh, planes);
    if (check_changed_since_saved(s->in->expect, r, p, index))
        check_keep_image(&r->changed_image, fh, planes);
    if (check_wants_png(s->w, index) && bgr && s->in->png)
        s->in->png(s->in->png_ctx, index, bgr, fh->Width, fh->Height, stride);
    return CHECK_EXIT_OK;
}

// The whole-output hash of a suite vector, picture after picture (the
// pipeline's `ordered`, on a worker thread): the luma rows, then the chroma
// planes the workers split beforehand, so this one thread only hashes.
void check_picture_ordered(void *ctx, uint32_t index, const SharedFrameHeader *fh,
                           const uint8_t *planes, const uint8_t *planar_chroma) {
    (void)index;
    CheckSession *s = (CheckSession *)ctx;
    if (!s->in->expect->whole_md5[0])
        return;
    if (planar_chroma)
        check_fluster_md5_add_planar(&s->whole, planes, fh->Pitch, planar_chroma, fh->Width,
                                     fh->Height);
    else
        check_fluster_md5_add_nv12(&s->whole, planes, fh->Pitch,
                                   planes + (size_t)fh->Height * fh->Pitch, fh->Pitch, fh->Width,
                                   fh->Height);
}

// What the pipeline does with picture `index`. A picture is converted only
// where something shows the client's bitmap or its hash (a --png picture,
// the picture lines, a results file or --compare-run); no report shows it
// otherwise. A suite vector's verdict needs only the whole-output hash, so
// its pictures are hashed as NV12 only where a report or a file shows or
// compares that hash (the picture lines, --save, --compare-run, a
// per-picture expectation); locating a differing whole output runs the
// vector again for the hashes it needs. Every other stream keeps its NV12
// hashes (its verdict and first difference).
static uint32_t check_picture_work(const CheckSession *s, uint32_t index) {
    const CheckStreamWork *w = s->w;
    const CheckExpect *e = s->in->expect;
    const int suite_vector = e->whole_md5[0] != '\0'; // its verdict's hash
    const int listed = w->list_pictures || w->keep_hashes;
    const int shown = listed || check_wants_png(w, index);
    if (!suite_vector)
        return shown ? CHECK_PIPELINE_BGR : 0;
    // Locating's second run compares the whole output with the first run's
    // and keeps the pictures' hashes for the location.
    const int hashed = listed || e->count > 0 || strcmp(e->source, CHECK_SOURCE_FIRST_RUN) == 0;
    return CHECK_PIPELINE_PLANAR | (shown ? CHECK_PIPELINE_BGR : 0) |
           (hashed ? 0 : CHECK_PIPELINE_NO_NV12);
}

void check_picture_prepare(const CheckSession *s) {
    const CheckStreamWork *w = s->w; // what check_picture_work converts for
    if (w->list_pictures || w->keep_hashes || w->png_count)
        check_pipeline_colour_tables();
}

// One answered request: the picture is copied out of the block at once, so
// the next request can go out while it is converted. Returns CHECK_EXIT_OK
// or a failure code.
int check_picture_submit(CheckSession *s, uint32_t wait_us) {
    const SharedFrameHeader fh = SharedView->FrameHeader;
    const uint32_t index = s->submitted;
    int code = check_header(s, &fh, index);
    if (code != CHECK_EXIT_OK)
        return code;
    const uint32_t work = check_picture_work(s, index);
    if (work & CHECK_PIPELINE_BGR)
        check_pipeline_colour_tables(); // before the workers convert with them
    int r = check_pipeline_submit(s->pipeline, index, &fh, SharedView->PictureArea, wait_us, work);
    if (r == CHECK_PIPELINE_FAILED) {
        check_record_verdict(s, CHECK_VERDICT_ERROR, "%s", check_pipeline_error());
        return CHECK_EXIT_FAULT;
    }
    if (r == CHECK_PIPELINE_REFUSED) {
        // Only an odd size's last chroma row can be missing here.
        char text[200];
        snprintf(text, sizeof text,
                 "protocol fault: picture %u (%ux%u, Pitch %u) leaves no room for its last "
                 "chroma row",
                 index, fh.Width, fh.Height, fh.Pitch);
        check_record_verdict(s, CHECK_VERDICT_ERROR, "%s", text);
        return CHECK_EXIT_FAULT;
    }
    s->submitted++;
    return r;
}
