// zendral-check: reading expectations.
#include "tools/check/check_expect.h"

#include "platform/kernel.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Appends one picture line. Returns 0, or -1 when out of memory.
static int check_expect_add(CheckExpect *e, uint32_t *capacity, uint32_t size, const char *md5) {
    // Room doubles from 256 entries: the 257th picture grows the array to 512, the 513th to 1024.
    if (e->count == *capacity) {
        uint32_t grown_capacity = *capacity ? *capacity * 2 : 256;
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // allocated, and e->refs must still hold it to be freed.
        CheckRef *grown = (CheckRef *)realloc(e->refs, grown_capacity * sizeof *grown);
        if (!grown)
            return -1;
        e->refs = grown;
        *capacity = grown_capacity;
    }
    e->refs[e->count].size = size;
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
    // Larger than a digest needs, so a 40-character hash is read whole and fails the length test
    // instead of passing as its first 32 characters.
    char hash[64] = "";
    if (sscanf(line, "%u , %lld , %lld , %lld , %u , %63s", &stream, &dts, &pts, &duration, &bytes,
               hash) != 6 ||
        strlen(hash) != 32 || strspn(hash, "0123456789abcdef") != 32)
        return -1;
    *size = bytes;
    memcpy(md5, hash, 33);
    return 1;
}

// Expects e zeroed, since capacity starts at 0 and has to match e->count at the first append.
// After a failure the pictures read so far stay in e until check_expect_free.
int check_expect_load_framemd5(const char *path, CheckExpect *e, char *why, size_t why_size) {
    FILE *f = plat_file_open_read(path);
    if (!f) {
        snprintf(why, why_size, "%s", plat_last_error());
        return -1;
    }
    snprintf(e->path, sizeof e->path, "%s", path);
    uint32_t capacity = 0, number = 0;
    char line[512];
    int result = 0;
    while (result == 0 && fgets(line, sizeof line, f)) {
        number++;
        uint32_t size = 0;
        char md5[33];
        int got = check_expect_parse_line(line, &size, md5);
        if (got < 0) {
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
    // A file of comments alone is an error, so success means at least one picture.
    if (result == 0 && e->count == 0) {
        snprintf(why, why_size, "%s holds no picture lines", path);
        result = -1;
    }
    return result;
}

// 1 when `path` names something that exists (readable or not).
static int check_expect_exists(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f) {
        fclose(f);
        return 1;
    }
    // A file that is there but cannot be opened counts as existing, so the load reports the error
    // and the comparison is not silently dropped.
    return errno != ENOENT;
}

// An explicit compare path wins, even over no_compare; next comes the file beside the stream,
// "a.264.framemd5" for "a.264"; last the reference.
int check_expect_for_stream(const CheckOptions *o, const char *stream_path, CheckExpect *e,
                            char *why, size_t why_size) {
    memset(e, 0, sizeof *e);
    e->source = "none";
    if (o->compare_path) {
        e->source = "compare";
        return check_expect_load_framemd5(o->compare_path, e, why, why_size);
    }
    char beside[CHECK_PATH_SIZE];
    int n = snprintf(beside, sizeof beside, "%s.framemd5", stream_path);
    if (!o->no_compare && n > 0 && (size_t)n < sizeof beside && check_expect_exists(beside)) {
        e->source = "framemd5";
        return check_expect_load_framemd5(beside, e, why, why_size);
    }
    // Only the source is named here: the result is 0 with no pictures loaded.
    if (o->reference && !o->no_compare)
        e->source = "reference";
    return 0;
}

void check_expect_free(CheckExpect *e) {
    free(e->refs);
    // Cleared so that a second call does no harm.
    e->refs = NULL;
    e->count = 0;
}
