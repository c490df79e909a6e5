// zendral-check --save, and reading a saved run back (--compare-run,
// --merge, -j's workers).
#include "check/stored/check_save.h"

#include "check/stored/check_save_detail.h"
#include "check/stored/check_save_line.h"

#include "platform/kernel.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

// One stream: its line, its detail lines, its picture lines.
static void check_save_put(FILE *f, const CheckStreamResult *r) {
    fprintf(f, "stream %u %s %u ", r->kind, check_verdict_name(r->verdict), r->picture_count);
    check_save_put_name(f, r->name.c_str());
    fputc('\n', f);
    check_save_write_detail(f, r);
    for (uint32_t j = 0; r->pictures && j < r->picture_count; j++) {
        const CheckPicture *p = &r->pictures[j];
        // An empty hash is written as "-" so that the line keeps its eight fields.
        fprintf(f, "%u %u %u %u %u %u %s %s\n", j, p->width, p->height, p->pitch, p->interlaced,
                p->nv12_size, p->nv12_md5[0] ? p->nv12_md5 : "-", p->bgr_md5[0] ? p->bgr_md5 : "-");
    }
}

int check_save_open(CheckSaveFile *save, const char *path, const CheckRunResult *run, char *why,
                    size_t why_size) {
    memset(save, 0, sizeof *save);
    if (plat_file_out_open(&save->out, path, PLAT_FILE_OUT_DASH) != PLAT_OK) {
        snprintf(why, why_size, "%s", plat_last_error());
        return -1;
    }
    // Failures of these first writes are not tested here. The error flag of a FILE stays set, so
    // ferror in check_save_stream notices them after the next stream.
    fprintf(save->out.file, "%s\n", CHECK_SAVE_MAGIC);
    check_save_write_run(save->out.file, run);
    return 0;
}

void check_save_stream(CheckSaveFile *save, const CheckStreamResult *r) {
    // After the first failure nothing more is written, which keeps saved_errno at the value of
    // that failure.
    if (!save->out.file || save->failed)
        return;
    check_save_put(save->out.file, r);
    if (ferror(save->out.file)) {
        save->failed = 1;
        // Taken at once, because check_save_close reports it much later and calls in between may
        // change errno.
        save->saved_errno = errno;
    }
}

int check_save_close(CheckSaveFile *save, char *why, size_t why_size) {
    if (!save->out.file) {
        snprintf(why, why_size, "--save: the file was not opened");
        check_save_abandon(save);
        return -1;
    }
    if (save->failed) {
        const char *name = save->out.target ? save->out.target : "standard output";
        // EIO stands in when the failed write left errno at 0, so the message does not end in a
        // text for "no error".
        snprintf(why, why_size, "write(%s): %s", name,
                 strerror(save->saved_errno ? save->saved_errno : EIO));
        check_save_abandon(save);
        return -1;
    }
    const int result = plat_file_out_commit(&save->out) == PLAT_OK ? 0 : -1;
    if (result != 0)
        snprintf(why, why_size, "%s", plat_last_error());
    // Cleared after success and failure alike: out.file is then NULL, so a late check_save_stream
    // does nothing and a second close reports an unopened file.
    memset(save, 0, sizeof *save);
    return result;
}

void check_save_abandon(CheckSaveFile *save) {
    plat_file_out_abandon(&save->out);
    memset(save, 0, sizeof *save);
}

int check_save_write(const char *path, const CheckRunResult *run, char *why, size_t why_size) {
    CheckSaveFile save;
    if (check_save_open(&save, path, run, why, why_size) != 0)
        return -1;
    // check_save_stream returns nothing; a failure is remembered in `save`, and check_save_close
    // turns it into the result and message.
    for (uint32_t i = 0; i < run->stream_count; i++)
        check_save_stream(&save, &run->streams[i]);
    return check_save_close(&save, why, why_size);
}

// ---- reading --------------------------------------------------------------

// The read under way.
typedef struct SaveRead {
    CheckSavedRun *saved;
    const CheckSaveBounds *bounds;
    int version;       // 1 or 2, from the first line
    uint32_t line;     // lines read
    uint64_t bytes;    // bytes read
    uint32_t capacity; // streams allocated
    uint32_t room;     // pictures allocated for the last stream
} SaveRead;

// A "stream" line: a new entry. 0, or -1 with the fault in `why`.
static int check_save_stream_line(SaveRead *rd, const char *line, char *why, size_t why_size) {
    CheckSavedRun *saved = rd->saved;
    const uint32_t n = saved->stream_count;
    // A new stream may start only when the one before has all its picture lines. The last stream
    // has no successor to trigger this test, so check_save_lines repeats it at the end of the
    // file.
    if (n > 0 && saved->streams[n - 1].picture_count != saved->announced[n - 1])
        return snprintf(why, why_size, "the stream before it has %u of its %u picture lines",
                        saved->streams[n - 1].picture_count, saved->announced[n - 1]),
               -1;
    if (n == rd->bounds->streams)
        return snprintf(why, why_size, "more than %u streams, the most a saved run may hold",
                        rd->bounds->streams),
               -1;
    if (n == rd->capacity) {
        // Doubling from 16 keeps the number of reallocations low: 16, 32, 64 and so on. `streams`
        // and `announced` are parallel arrays and share this one capacity.
        const uint32_t grown = rd->capacity ? 2 * rd->capacity : 16;
        CheckStreamResult *more = check_streams_grow(saved->streams, n, grown);
        uint32_t *announced =
            more ? (uint32_t *)realloc(saved->announced, grown * sizeof *saved->announced) : NULL;
        // The grown array is stored before the other allocation is tested, because check_save_free
        // must find the streams at their new address even when `announced` could not grow. The
        // capacity is raised only once both have grown.
        if (more)
            saved->streams = more;
        if (!announced)
            return snprintf(why, why_size, "out of memory for the streams"), -1;
        saved->announced = announced;
        rd->capacity = grown;
    }
    CheckStreamResult *r = &saved->streams[n];
    check_stream_clear(r);
    r->first_diff = -1;
    if (check_save_parse_stream(line, rd->version, r, &saved->announced[n], why, why_size) != 0)
        return -1;
    r->expected_count = saved->announced[n]; // until a detail line says otherwise
    // Counted only after its line parsed, so that the code working on the last stream does not
    // meet a half-filled entry.
    saved->stream_count++;
    // `room` describes the last stream's list only. Left at 64 from the stream before, it would
    // make check_save_picture_line skip the allocation and write to a list this stream does not
    // have yet.
    rd->room = 0;
    return 0;
}

// A picture line of the last stream: its list grows with the lines there
// are, not with the count a line announces.
static int check_save_picture_line(SaveRead *rd, const char *line, char *why, size_t why_size) {
    CheckSavedRun *saved = rd->saved;
    const uint32_t n = saved->stream_count;
    // Lines that are neither stream nor detail lines end up here, so an unknown line after a
    // complete stream is refused with this message too. The test also keeps picture_count from
    // passing the announced count.
    if (n == 0 || saved->streams[n - 1].picture_count >= saved->announced[n - 1])
        return snprintf(why, why_size, "a picture line that no stream announces"), -1;
    CheckStreamResult *r = &saved->streams[n - 1];
    if (r->picture_count == rd->room) {
        // A stream of 100 pictures takes three steps: 32, 64, 128. A line announcing millions of
        // pictures therefore costs no memory until the picture lines really come.
        const uint32_t grown = rd->room ? 2 * rd->room : 32;
        // The result goes to `more` first: when realloc fails, the old list is still valid and
        // r->pictures must keep it for check_save_free.
        CheckPicture *more = (CheckPicture *)realloc(r->pictures, grown * sizeof *r->pictures);
        if (!more)
            return snprintf(why, why_size, "realloc: out of memory for the pictures"), -1;
        r->pictures = more;
        rd->room = grown;
    }
    if (check_save_parse_picture(line, r->picture_count, &r->pictures[r->picture_count]) != 0)
        return snprintf(why, why_size, "not picture line %u of %s", r->picture_count,
                        r->name.c_str()),
               -1;
    r->picture_count++;
    return 0;
}

// One line of the file. 0, or -1 with the fault in `why`.
static int check_save_line(SaveRead *rd, const char *line, char *why, size_t why_size) {
    CheckSavedRun *saved = rd->saved;
    if (rd->line == 1) {
        // The length without the line ending must match as well as the text, so a longer or
        // shorter first line is refused, while both LF and CRLF endings are accepted.
        const size_t n = strcspn(line, "\r\n");
        const int v2 = n == strlen(CHECK_SAVE_MAGIC) && strncmp(line, CHECK_SAVE_MAGIC, n) == 0;
        const int v1 = n == strlen(CHECK_SAVE_MAGIC_1) && strncmp(line, CHECK_SAVE_MAGIC_1, n) == 0;
        rd->version = v2 ? 2 : v1 ? 1 : 0;
        if (!rd->version)
            return snprintf(why, why_size, "not a file of --save (\"%s\" first)", CHECK_SAVE_MAGIC),
                   -1;
        return 0;
    }
    if (strncmp(line, "stream ", 7) == 0)
        return check_save_stream_line(rd, line, why, why_size);
    // Detail lines belong to the last stream begun, or to none (NULL) before the first. A negative
    // result means malformed, a positive one that the line was used, and 0 that it is no detail
    // line and is tried as a picture line.
    const int detail = check_save_read_detail(
        line, saved->stream_count ? &saved->streams[saved->stream_count - 1] : NULL, &saved->head,
        &saved->detailed);
    if (detail < 0)
        return snprintf(why, why_size, "a malformed run, detail, reason or path line"), -1;
    // The whole run's count sizes --merge's run: held to the same bound.
    if (detail > 0 && saved->head.whole_count > rd->bounds->streams)
        return snprintf(why, why_size, "a run of %u streams, more than the %u a saved run may hold",
                        saved->head.whole_count, rd->bounds->streams),
               -1;
    return detail > 0 ? 0 : check_save_picture_line(rd, line, why, why_size);
}

// Reads every line within the bounds. 0, or -1 with `why` set.
static int check_save_lines(SaveRead *rd, FILE *f, const char *path, char *why, size_t why_size) {
    // Lines are long where names and paths are: the buffer is on the heap.
    std::vector<char> buffer(CHECK_SAVE_LINE_MAX + 2);
    // `what` is a buffer of its own because the fault is printed into `why` below, and snprintf
    // must not read from the buffer it writes.
    char *line = buffer.data(), what[CHECK_REASON_SIZE];
    while (fgets(line, (int)buffer.size(), f)) {
        const size_t n = strlen(line);
        rd->line++;
        rd->bytes += n;
        // Both limits are tested before the line is parsed, so a line beyond them allocates
        // nothing.
        if (rd->line > rd->bounds->lines)
            return snprintf(why, why_size, "%s: more than %u lines, the most a saved run may hold",
                            path, rd->bounds->lines),
                   -1;
        if (rd->bytes > rd->bounds->bytes)
            return snprintf(why, why_size,
                            "%s: larger than %llu bytes, the most a saved run may hold", path,
                            (unsigned long long)rd->bounds->bytes),
                   -1;
        // The two extra bytes of the buffer hold the line feed and the terminator, so a line of
        // exactly CHECK_SAVE_LINE_MAX bytes passes. Without a line feed, more bytes than that mean
        // the buffer filled up; fewer mean the file ended or a NUL byte cut the text short. A NUL
        // at the start gives n == 0, which must not index line[-1].
        if (n == 0 || line[n - 1] != '\n') {
            const char *fault = n > CHECK_SAVE_LINE_MAX ? "longer than the longest line"
                                                        : "not ended by a line feed";
            return snprintf(why, why_size, "%s: line %u is %s", path, rd->line, fault), -1;
        }
        if (check_save_line(rd, line, what, sizeof what) != 0)
            return snprintf(why, why_size, "%s: line %u: %s", path, rd->line, what), -1;
    }
    // fgets returns NULL at a read error as well as at the end of the file; without this test a
    // partly read file could pass as complete.
    if (ferror(f))
        return snprintf(why, why_size, "%s: read error after line %u", path, rd->line), -1;
    if (rd->line == 0)
        return snprintf(why, why_size, "%s is empty, not a file of --save", path), -1;
    const uint32_t last = rd->saved->stream_count;
    // If the last stream announces 200 pictures and 180 lines came, the message says 20. The
    // subtraction cannot wrap, since check_save_picture_line refuses surplus lines.
    if (last > 0 && rd->saved->streams[last - 1].picture_count != rd->saved->announced[last - 1])
        return snprintf(
                   why, why_size, "%s ends %u picture lines before the last stream's end", path,
                   rd->saved->announced[last - 1] - rd->saved->streams[last - 1].picture_count),
               -1;
    return 0;
}

// Sorts by name, a name given twice by its place in the file.
// The run being sorted, per thread: -j's job threads read their workers'
// results at the same time. check_save_index only.
static thread_local const CheckSavedRun *SortingRun;
static int check_save_by_name(const void *a, const void *b) {
    const uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
    const int c = strcmp(SortingRun->streams[x].name.c_str(), SortingRun->streams[y].name.c_str());
    // The comparison of indexes yields 1, 0 or -1 without a subtraction that could wrap. For equal
    // names, 7 against 3 gives 1, so the earlier stream sorts first, which check_save_find relies
    // on.
    return c ? c : (x > y) - (x < y);
}

// The index for check_save_find. -1 when memory runs out.
static int check_save_index(CheckSavedRun *saved) {
    // One entry more than needed, because malloc(0) may return NULL and a run without streams
    // would then look like a lack of memory.
    saved->by_name = (uint32_t *)malloc((saved->stream_count + 1) * sizeof *saved->by_name);
    if (!saved->by_name)
        return -1;
    for (uint32_t i = 0; i < saved->stream_count; i++)
        saved->by_name[i] = i;
    // qsort hands its comparison function no context, so the run has to be set here before the
    // call.
    SortingRun = saved;
    qsort(saved->by_name, saved->stream_count, sizeof *saved->by_name, check_save_by_name);
    SortingRun = NULL;
    return 0;
}

const CheckStreamResult *check_save_find(const CheckSavedRun *saved, const char *name) {
    // Without an index the range is empty and the result NULL. For the sorted names a, b, b, c and
    // a search for b, mid is 2, then 1, then 0, and low ends at 1, the first b.
    uint32_t low = 0, high = saved->by_name ? saved->stream_count : 0;
    while (low < high) { // the first entry not before `name`
        const uint32_t mid = low + (high - low) / 2;
        if (strcmp(saved->streams[saved->by_name[mid]].name.c_str(), name) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    // low equals stream_count when every name sorts before the one sought, so it is checked before
    // it is used as an index.
    if (low < saved->stream_count && saved->by_name &&
        strcmp(saved->streams[saved->by_name[low]].name.c_str(), name) == 0)
        return &saved->streams[saved->by_name[low]];
    return NULL;
}

int check_save_read(const char *path, CheckSavedRun *saved, char *why, size_t why_size) {
    static const CheckSaveBounds bounds = {CHECK_SAVE_MAX_BYTES, CHECK_SAVE_MAX_LINES,
                                           CHECK_SAVE_MAX_STREAMS};
    return check_save_read_within(path, &bounds, saved, why, why_size);
}

int check_save_read_within(const char *path, const CheckSaveBounds *bounds, CheckSavedRun *saved,
                           char *why, size_t why_size) {
    *saved = CheckSavedRun();
    why[0] = '\0';
    FILE *f = plat_file_open_read(path);
    if (!f) {
        snprintf(why, why_size, "%s", plat_last_error());
        return -1;
    }
    SaveRead rd;
    memset(&rd, 0, sizeof rd);
    rd.saved = saved;
    rd.bounds = bounds;
    int result = check_save_lines(&rd, f, path, why, why_size);
    fclose(f);
    if (result == 0 && check_save_index(saved) != 0) {
        snprintf(why, why_size, "%s: malloc: out of memory for the index of its streams", path);
        result = -1;
    }
    // Whatever was read before the failure is freed and `saved` emptied, so the caller owns data
    // only after a result of 0.
    if (result != 0)
        check_save_free(saved);
    return result;
}

void check_save_free(CheckSavedRun *saved) {
    // The lists and paths hang off the stream entries, so they go before the array that holds the
    // pointers. free is used on them, so memory attached to a stream must come from malloc or its
    // relatives.
    for (uint32_t i = 0; i < saved->stream_count; i++) {
        free(saved->streams[i].pictures);
        free(saved->streams[i].path);
    }
    check_streams_free(saved->streams);
    free(saved->announced);
    free(saved->by_name);
    *saved = CheckSavedRun();
}
