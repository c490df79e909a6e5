// zendral-check --save and --compare-run.
#include "check/expect/check_save.h"

#include "check/expect/check_save_detail.h"

#include "platform/kernel.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Longest line read back, in bytes: a path line.
#define CHECK_SAVE_LINE (CHECK_PATH_SIZE + 64u)

// Writes the magic line, the run's own lines, then per stream its "stream" line, detail lines and
// picture lines. check_save_read depends on this order: it gives detail and picture lines to the
// stream announced last. Returns 0, or -1 with the reason in `why`.
int check_save_write(const char *path, const CheckRunResult *run, char *why, size_t why_size) {
    FILE *f = fopen(path, "wb");
    if (!f) {
        snprintf(why, why_size, "fopen(%s): %s", path, strerror(errno));
        return -1;
    }
    fprintf(f, "%s\n", CHECK_SAVE_MAGIC);
    check_save_write_run(f, run);
    for (uint32_t i = 0; i < run->stream_count; i++) {
        const CheckStreamResult *r = &run->streams[i];
        char name[CHECK_NAME_SIZE];
        // Works on a copy, as `run` is const. A line break inside the name would split the record
        // in two when read back, so each becomes '?'.
        snprintf(name, sizeof name, "%s", r->name);
        for (char *c = name; *c; c++)
            if (*c == '\n' || *c == '\r')
                *c = '?';
        // The name comes last because it may hold spaces: the reader takes the rest of the line as
        // the name.
        fprintf(f, "stream %u %s %u %s\n", r->kind, check_verdict_name(r->verdict),
                r->picture_count, name);
        check_save_write_detail(f, r);
        for (uint32_t j = 0; j < r->picture_count; j++) {
            const CheckPicture *p = &r->pictures[j];
            fprintf(f, "%u %u %u %u %u %u %s %s\n", j, p->width, p->height, p->pitch, p->interlaced,
                    p->nv12_size, p->nv12_md5, p->bgr_md5);
        }
    }
    // The error flag has to be read before fclose ends the stream. fclose is tested too, since
    // flushing the last buffered bytes can fail by itself.
    const int failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed) {
        snprintf(why, why_size, "write(%s): %s", path, strerror(errno));
        return -1;
    }
    return 0;
}

// A word that names no verdict reads as CHECK_VERDICT_ERROR; the line is not refused for it.
static CheckVerdict check_save_verdict(const char *word) {
    for (int v = CHECK_VERDICT_PASS; v < (int)CHECK_VERDICT_COUNT; v++)
        if (strcmp(word, check_verdict_name((CheckVerdict)v)) == 0)
            return (CheckVerdict)v;
    return CHECK_VERDICT_ERROR;
}

// Needs both tests: strspn alone would accept 32 digits followed by other characters. Passing also
// means that a copy of 33 bytes includes the terminator.
static int check_is_md5(const char *s) {
    return strlen(s) == 32 && strspn(s, "0123456789abcdef") == 32;
}

// A "stream" line: a new entry with room for its pictures. -1 when malformed.
static int check_save_stream(const char *line, CheckSavedRun *saved) {
    unsigned kind = 0, count = 0;
    char verdict[16] = "";
    int name_at = 0;
    // %n is not counted in sscanf's result, so three conversions are expected; name_at still 0
    // means the scan never got as far as the name. The limit on `count` bounds the allocation
    // below.
    if (sscanf(line, "stream %u %15s %u %n", &kind, verdict, &count, &name_at) != 3 ||
        name_at == 0 || count > 100000000u)
        return -1;
    // Each grown array is stored at once and stream_count rises only after both succeeded, so
    // check_save_free can release everything whichever step fails.
    CheckStreamResult *grown = (CheckStreamResult *)realloc(
        saved->streams, (saved->stream_count + 1) * sizeof *saved->streams);
    if (!grown)
        return -1;
    saved->streams = grown;
    uint32_t *announced =
        (uint32_t *)realloc(saved->announced, (saved->stream_count + 1) * sizeof *saved->announced);
    if (!announced)
        return -1;
    saved->announced = announced;
    announced[saved->stream_count] = count;
    CheckStreamResult *r = &saved->streams[saved->stream_count++];
    memset(r, 0, sizeof *r);
    // Zero would mean that picture 0 differs; -1 means no differing picture.
    r->first_diff = -1;
    snprintf(r->name, sizeof r->name, "%s", line + name_at);
    r->name[strcspn(r->name, "\r\n")] = '\0';
    r->kind = kind;
    r->verdict = check_save_verdict(verdict);
    r->expected_count = count; // the pictures the line announces
    // At least one element, so that NULL can only mean out of memory.
    r->pictures = (CheckPicture *)calloc(count ? count : 1, sizeof *r->pictures);
    return r->pictures ? 0 : -1;
}

// A picture line of the last stream. -1 when malformed or out of place.
static int check_save_picture(const char *line, CheckSavedRun *saved) {
    if (saved->stream_count == 0)
        return -1;
    CheckStreamResult *r = &saved->streams[saved->stream_count - 1];
    CheckPicture p;
    memset(&p, 0, sizeof p);
    unsigned index = 0;
    char nv12[40] = "", bgr[40] = "";
    // Indices must run 0, 1, 2 without gap or repeat and stay below the announced count, which
    // keeps the store below inside `pictures`: with 2 announced, index 2 is refused. The hash
    // buffers exceed 32 characters so that an overlong hash is seen as such.
    if (sscanf(line, "%u %u %u %u %u %u %39s %39s", &index, &p.width, &p.height, &p.pitch,
               &p.interlaced, &p.nv12_size, nv12, bgr) != 8 ||
        index != r->picture_count || index >= saved->announced[saved->stream_count - 1] ||
        !check_is_md5(nv12) || !check_is_md5(bgr))
        return -1;
    memcpy(p.nv12_md5, nv12, 33);
    memcpy(p.bgr_md5, bgr, 33);
    r->pictures[r->picture_count++] = p;
    return 0;
}

// On failure `saved` is left zeroed with nothing to free; on success the caller releases it with
// check_save_free.
int check_save_read(const char *path, CheckSavedRun *saved, char *why, size_t why_size) {
    memset(saved, 0, sizeof *saved);
    FILE *f = plat_file_open_read(path);
    if (!f) {
        snprintf(why, why_size, "%s", plat_last_error());
        return -1;
    }
    char line[CHECK_SAVE_LINE];
    uint32_t number = 0;
    int result = 0;
    while (result == 0 && fgets(line, sizeof line, f)) {
        number++;
        // Only the magic's own length is compared, which leaves out the line end. Of the later
        // lines, those that check_save_read_detail answers with 0 are tried as picture lines; a
        // positive answer means taken, a negative one malformed.
        if (number == 1)
            result = strncmp(line, CHECK_SAVE_MAGIC, strlen(CHECK_SAVE_MAGIC)) == 0 ? 0 : -1;
        else if (strncmp(line, "stream ", 7) == 0)
            result = check_save_stream(line, saved);
        else if ((result = check_save_read_detail(
                      line, saved->stream_count ? &saved->streams[saved->stream_count - 1] : NULL,
                      &saved->head, &saved->detailed)) != 0)
            result = result > 0 ? 0 : -1;
        else
            result = check_save_picture(line, saved);
    }
    // Catches a file cut short, such as 3 pictures announced and 2 read. Setting `number` to 0
    // selects the message for this case below, as no single line is at fault.
    for (uint32_t i = 0; result == 0 && i < saved->stream_count; i++)
        if (saved->streams[i].picture_count != saved->announced[i])
            result = -1, number = 0;
    fclose(f);
    if (result == 0 && number == 0) {
        snprintf(why, why_size, "%s is empty, not a file of --save", path);
        result = -1;
    } else if (result != 0) {
        if (number == 0)
            snprintf(why, why_size, "%s ends before the last stream's pictures", path);
        else
            snprintf(why, why_size, "%s: line %u is not a line of --save (\"%s\" first)", path,
                     number, CHECK_SAVE_MAGIC);
        check_save_free(saved);
    }
    return result;
}

// Also works on a partly read run, where the last stream's `pictures` may be NULL. The final
// memset makes a second call harmless.
void check_save_free(CheckSavedRun *saved) {
    for (uint32_t i = 0; i < saved->stream_count; i++)
        free(saved->streams[i].pictures);
    free(saved->streams);
    free(saved->announced);
    memset(saved, 0, sizeof *saved);
}
