// zendral-check: reading expectations.
#include "check/expect/check_expect.h"

#include "platform/kernel.h"
#ifdef ZENDRAL_HAVE_REFERENCE
#include "check/expect/check_reference.h"
#endif

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// Appends one picture line. Returns 0, or -1 when out of memory.
static int check_expect_add(CheckExpect *e, uint32_t *capacity, uint32_t size, const char *md5) {
    // The capacity lives with the caller, starts at 0 and doubles from 256, so the 257th picture
    // grows the list to 512 entries.
    if (e->count == *capacity) {
        uint32_t grown_capacity = *capacity ? *capacity * 2 : 256;
        CheckRef *grown = (CheckRef *)realloc(e->refs, grown_capacity * sizeof *grown);
        // A failed realloc leaves the old block alone, so e->refs still owns the earlier pictures
        // and check_expect_free releases them.
        if (!grown)
            return -1;
        e->refs = grown;
        *capacity = grown_capacity;
    }
    e->refs[e->count].size = size;
    // 33 bytes are the 32 hex digits and the terminating NUL, so md5 must be a full-length hash.
    memcpy(e->refs[e->count].md5, md5, 33);
    e->count++;
    return 0;
}

// One line of the file: 1 a picture, 0 a comment or blank line, -1 not a
// framemd5 line.
static int check_expect_parse_line(const char *line, uint32_t *size, char md5[33]) {
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\r' || line[0] == '\0')
        return 0;
    unsigned stream = 0, bytes = 0;
    long long dts = 0, pts = 0, duration = 0;
    char hash[64] = "";
    // A blank in the format matches any run of white space, even none. "0, 0, 0, 1, 3110400, " and
    // a hash gives size 3110400. Reading up to 63 characters lets the length test refuse an
    // overlong hash instead of cutting it to 32. Upper-case digits are refused too.
    if (sscanf(line, "%u , %lld , %lld , %lld , %u , %63s", &stream, &dts, &pts, &duration, &bytes,
               hash) != 6 ||
        strlen(hash) != 32 || strspn(hash, "0123456789abcdef") != 32)
        return -1;
    *size = bytes;
    memcpy(md5, hash, 33);
    return 1;
}

// Expects `e` without pictures, since the capacity starts at 0 here. After a failure `e` may hold
// the path and the lines read so far, which check_expect_free releases.
int check_expect_load_framemd5(const char *path, CheckExpect *e, char *why, size_t why_size) {
    FILE *f = plat_file_open_read(path);
    if (!f) {
        snprintf(why, why_size, "%s", plat_last_error());
        return -1;
    }
    check_expect_set_path(e, path);
    uint32_t capacity = 0, number = 0;
    char line[512];
    int result = 0;
    while (result == 0 && fgets(line, sizeof line, f)) {
        // Comments and blank lines count too, so the number in the message matches the one an
        // editor shows.
        number++;
        uint32_t size = 0;
        char md5[33];
        int got = check_expect_parse_line(line, &size, md5);
        if (got < 0) {
            // Drops the line end so that the message stays on one line.
            line[strcspn(line, "\r\n")] = '\0';
            snprintf(why, why_size, "%s: line %u is not a framemd5 line: %.80s", path, number,
                     line);
            result = -1;
        } else if (got > 0 && check_expect_add(e, &capacity, size, md5) != 0) {
            snprintf(why, why_size, "%s: realloc: out of memory", path);
            result = -1;
        }
    }
    fclose(f);
    // A file of comments alone is an error, not an expectation of zero pictures. The test on
    // result keeps an earlier message from being overwritten.
    if (result == 0 && e->count == 0) {
        snprintf(why, why_size, "%s holds no picture lines", path);
        result = -1;
    }
    return result;
}

// 1 when `path` names something that exists (readable or not). stat opens
// nothing, so a FIFO there does not block; reading it is refused later.
static int check_expect_exists(const char *path) {
    struct stat st;
    // Only ENOENT means absent. With any other error the file is still chosen, so loading it
    // reports a failure instead of quietly falling back to the reference or to none.
    return stat(path, &st) == 0 || errno != ENOENT;
}

// STREAM.framemd5 of `stream_path` into beside[CHECK_PATH_SIZE]; 1 when it
// is there to be used.
static int check_expect_beside(const CheckExpectAsk *o, const char *stream_path, char *beside) {
    int n = snprintf(beside, CHECK_PATH_SIZE, "%s.framemd5", stream_path);
    // snprintf returns the length it needed, so n at or above CHECK_PATH_SIZE means the name was
    // cut and could belong to another file. no_compare is tested first, which spares the stat.
    return !o->no_compare && n > 0 && (size_t)n < CHECK_PATH_SIZE && check_expect_exists(beside);
}

// Keeps the same order of choices as check_expect_for_stream; a change to one must be made in the
// other.
const char *check_expect_source_for(const CheckExpectAsk *o, const char *stream_path) {
    char beside[CHECK_PATH_SIZE];
    if (o->compare_path)
        return "compare";
    if (check_expect_beside(o, stream_path, beside))
        return "framemd5";
    // no_compare rules out the reference as well as the file beside the stream, but not
    // compare_path, which was tested before it.
    return o->reference && !o->no_compare ? "reference" : "none";
}

int check_expect_for_stream(const CheckExpectAsk *o, const char *stream_path, uint32_t kind,
                            CheckExpect *e, char *why, size_t why_size) {
    // Overwrites `e` without freeing it, so it must not own a list or a path yet.
    memset(e, 0, sizeof *e);
    e->source = "none";
    if (o->compare_path) {
        e->source = "compare";
        return check_expect_load_framemd5(o->compare_path, e, why, why_size);
    }
    char beside[CHECK_PATH_SIZE];
    if (check_expect_beside(o, stream_path, beside)) {
        // Once the file beside the stream is chosen, a failure to load it is final: the reference
        // is not tried instead.
        e->source = "framemd5";
        return check_expect_load_framemd5(beside, e, why, why_size);
    }
    if (o->reference && !o->no_compare) {
        e->source = "reference";
        check_expect_set_path(e, "the reference decoder");
        return check_expect_reference(stream_path, kind, e, why, why_size);
    }
    // No expectation is a success: source stays "none" and count stays 0.
    return 0;
}

#ifdef ZENDRAL_HAVE_REFERENCE
// Growth state of a reference decoding.
typedef struct CheckRefSink {
    CheckExpect *e;
    uint32_t capacity;
    int failed; // out of memory
} CheckRefSink;

// Keeps only the size and hash of each picture; a return of 1 reports that the list could not
// grow.
static int check_ref_sink(void *ctx, uint32_t index, uint32_t width, uint32_t height,
                          const uint8_t *nv12, uint32_t size, const char md5[33]) {
    (void)index, (void)width, (void)height, (void)nv12;
    CheckRefSink *sink = (CheckRefSink *)ctx;
    if (check_expect_add(sink->e, &sink->capacity, size, md5) != 0) {
        sink->failed = 1;
        return 1;
    }
    return 0;
}

int check_expect_reference(const char *stream_path, uint32_t kind, CheckExpect *e, char *why,
                           size_t why_size) {
    CheckRefSink sink = {e, 0, 0};
    int r = check_reference_decode_format(stream_path, kind, check_ref_sink, &sink, e->coded_format,
                                          sizeof e->coded_format, why, why_size);
    // Replaces any message of the decoder, because running out of memory here is the real cause.
    if (sink.failed)
        snprintf(why, why_size, "%s: realloc: out of memory", stream_path);
    // The sink's failure is tested by itself, so a shortened list is not accepted whatever the
    // decoder returned.
    return r == CHECK_REFERENCE_OK && !sink.failed ? 0 : -1;
}

// Picks one picture out of a reference decoding.
typedef struct CheckRefPick {
    uint32_t index;
    CheckImage *img;
} CheckRefPick;

static int check_ref_pick(void *ctx, uint32_t index, uint32_t width, uint32_t height,
                          const uint8_t *nv12, uint32_t size, const char md5[33]) {
    (void)md5;
    CheckRefPick *pick = (CheckRefPick *)ctx;
    // Earlier pictures are passed over: for index 2, pictures 0 and 1 return 0 and picture 2 is
    // copied.
    if (index < pick->index)
        return 0;
    // The image gets its own copy, to be released with free. If malloc fails, it stays empty with
    // zero width and height.
    pick->img->nv12 = (uint8_t *)malloc(size);
    if (pick->img->nv12) {
        memcpy(pick->img->nv12, nv12, size);
        pick->img->width = width;
        pick->img->height = height;
    }
    return 1;
}

void check_expect_reference_image(const char *stream_path, uint32_t kind, uint32_t index,
                                  CheckImage *img) {
    CheckRefPick pick = {index, img};
    char why[256];
    // The image must be zeroed or own a malloc'd nv12 on entry, as the old picture is freed before
    // the new one is sought.
    free(img->nv12);
    memset(img, 0, sizeof *img);
    // The result and message are dropped; a caller learns of a failure from nv12 still being NULL.
    check_reference_decode(stream_path, kind, check_ref_pick, &pick, why, sizeof why);
}
#else
int check_expect_reference(const char *stream_path, uint32_t kind, CheckExpect *e, char *why,
                           size_t why_size) {
    (void)stream_path, (void)kind, (void)e;
    snprintf(why, why_size,
             "--reference: this build has no reference decoder (it needs libavcodec, on Linux); "
             "use STREAM.framemd5 files or --save and --compare-run");
    return -1;
}

void check_expect_reference_image(const char *stream_path, uint32_t kind, uint32_t index,
                                  CheckImage *img) {
    (void)stream_path, (void)kind, (void)index, (void)img;
}
#endif

// `path` must not be e->path itself, which is freed before the copy. Running out of memory is not
// reported: e->path is then NULL.
void check_expect_set_path(CheckExpect *e, const char *path) {
    const size_t n = strlen(path) + 1;
    free(e->path);
    e->path = (char *)malloc(n);
    if (e->path)
        memcpy(e->path, path, n);
}

void check_expect_free(CheckExpect *e) {
    free(e->refs);
    free(e->path);
    // Clearing the pointers and count makes a second call harmless and lets `e` be loaded again.
    e->refs = NULL;
    e->path = NULL;
    e->count = 0;
}
