// zendral-check: the words of the reports, and the pictures they keep.
#include "check/model/check_result.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>

// Makes, grows and frees the array of stream results, and fills their texts, paths and packed
// images. Strings inside a result free themselves, while path, pictures, images and evidence are
// plain pointers that delete[] leaves alone. Both text setters format through result_add_v into a
// local string before they touch the target.
CheckStreamResult *check_streams_new(uint32_t count) {
    return new (std::nothrow) CheckStreamResult[count ? count : 1]();
}

void check_streams_free(CheckStreamResult *streams) {
    delete[] streams;
}

CheckStreamResult *check_streams_grow(CheckStreamResult *streams, uint32_t count, uint32_t grown) {
    CheckStreamResult *more = check_streams_new(grown);
    if (!more)
        return NULL;
    // Moving hands over the strings and copies the plain pointers, so the new entries take on
    // those buffers and the old array can go without freeing them.
    for (uint32_t i = 0; streams && i < count && i < grown; i++)
        more[i] = static_cast<CheckStreamResult &&>(streams[i]);
    check_streams_free(streams);
    return more;
}

void check_stream_clear(CheckStreamResult *r) {
    *r = CheckStreamResult();
}

static void result_add_v(std::string *to, const char *fmt, va_list ap) {
    char small[256];
    va_list again;
    // The first vsnprintf uses up `ap`, so a second pass over the arguments needs its own copy.
    va_copy(again, ap);
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    // `n` leaves out the NUL: 255 characters still fit in `small`, 256 take the second pass.
    if ((size_t)n < sizeof small) {
        to->append(small, (size_t)n);
    } else {
        const size_t at = to->size();
        // The extra byte holds the NUL that vsnprintf writes; the last resize cuts it off again.
        to->resize(at + (size_t)n + 1);
        vsnprintf(&(*to)[at], (size_t)n + 1, fmt, again);
        to->resize(at + (size_t)n);
    }
    va_end(again);
}

void check_set_text(std::string *to, const char *fmt, ...) {
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    result_add_v(&text, fmt, ap);
    va_end(ap);
    to->swap(text); // the arguments may be read from *to itself
}

void check_add_text(std::string *to, const char *fmt, ...) {
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    result_add_v(&text, fmt, ap);
    va_end(ap);
    to->append(text);
}

void check_result_set_path(CheckStreamResult *r, const char *path) {
    const size_t n = strlen(path) + 1;
    // The old path goes before the copy is made, so `path` must not point into it.
    free(r->path);
    r->path = (char *)malloc(n);
    if (r->path)
        memcpy(r->path, path, n);
}

const char *check_result_path(const CheckStreamResult *r) {
    return r->path ? r->path : "";
}

const char *check_verdict_name(CheckVerdict verdict) {
    switch (verdict) {
    case CHECK_VERDICT_PASS:
        return "pass";
    case CHECK_VERDICT_FAIL:
        return "fail";
    case CHECK_VERDICT_SKIP:
        return "skip";
    case CHECK_VERDICT_ERROR:
        return "error";
    case CHECK_VERDICT_TIMEOUT:
        return "timeout";
    case CHECK_VERDICT_UNCHECKED:
        return "unchecked";
    }
    // Reached only by a value outside the enum.
    return "error";
}

const char *check_verdict_label(CheckVerdict verdict) {
    return verdict == CHECK_VERDICT_UNCHECKED ? "not checked" : check_verdict_name(verdict);
}

const char *check_gate_label(CheckGate gate) {
    switch (gate) {
    case CHECK_GATE_NONE:
        return "";
    case CHECK_GATE_KNOWN_FAILURE:
        return "known failure";
    case CHECK_GATE_NOW_PASSING:
        return "now passing";
    case CHECK_GATE_AS_BEFORE:
        return "as before";
    case CHECK_GATE_REGRESSION:
        return "regression";
    }
    return "";
}

int check_verdict_counts_as_checked(CheckVerdict verdict) {
    return verdict != CHECK_VERDICT_SKIP && verdict != CHECK_VERDICT_UNCHECKED;
}

int check_image_from_nv12(CheckImage *out, const uint8_t *luma, uint32_t luma_pitch,
                          const uint8_t *chroma, uint32_t chroma_pitch, uint32_t width,
                          uint32_t height) {
    memset(out, 0, sizeof *out);
    if (width == 0 || height == 0)
        return -1;
    // Odd sizes round up: 5x3 gives 2 chroma rows of 6 bytes after 15 luma bytes, 27 in all.
    const size_t chroma_row = 2 * (((size_t)width + 1) / 2), chroma_rows = ((size_t)height + 1) / 2;
    const size_t luma_size = (size_t)width * height;
    uint8_t *nv12 = (uint8_t *)malloc(luma_size + chroma_row * chroma_rows);
    if (!nv12)
        return -1;
    // Copying row by row drops the padding between `width` and the pitch.
    for (uint32_t row = 0; row < height; row++)
        memcpy(nv12 + (size_t)row * width, luma + (size_t)row * luma_pitch, width);
    for (size_t row = 0; row < chroma_rows; row++)
        memcpy(nv12 + luma_size + row * chroma_row, chroma + row * chroma_pitch, chroma_row);
    out->width = width;
    out->height = height;
    out->nv12 = nv12;
    return 0;
}

void check_run_describe(CheckRunResult *run, int argc, char *const *argv) {
    const time_t now = time(NULL);
    struct tm utc;
#ifdef _WIN32
    // The Windows call takes its arguments the other way round and returns 0 on success.
    const int have = gmtime_s(&utc, &now) == 0;
#else
    const int have = gmtime_r(&now, &utc) != NULL;
#endif
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, hence the
    // reset to "".
    if (!have || strftime(run->started, sizeof run->started, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0)
        run->started[0] = '\0';
    run->command_line.clear();
    for (int i = 0; i < argc; i++) {
        const char *a = i == 0 ? "zendral-check" : argv[i];
        // An empty argument is quoted too, or it would vanish from the joined line.
        const int quote = a[0] == '\0' || strpbrk(a, " \t'\"\\$`") != NULL;
        check_add_text(&run->command_line, quote ? "%s'%s'" : "%s%s", i ? " " : "", a);
    }
}
