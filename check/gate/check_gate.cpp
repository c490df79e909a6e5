// zendral-check's gates: --known-failures and --regressions-only.
#include "check/gate/check_gate.h"

#include "check/model/check_text.h"
#include "platform/kernel.h"

#include <stdlib.h>
#include <string.h>

// The whole file, at most CHECK_GATE_MAX_FILE bytes, NUL-ended, into
// *text (owned by the caller). 0, or -1 with `why` set.
static int gate_slurp(FILE *f, const char *path, char **text, size_t *size, char *why,
                      size_t why_size) {
    // Reads until fread returns 0, doubling the buffer from 65536 bytes whenever it is full. The
    // size is counted as it is read, not asked of the file beforehand.
    size_t used = 0, room = 0;
    char *buf = NULL;
    for (;;) {
        if (used == room) {
            const size_t grown = room ? 2 * room : 65536;
            // The extra byte is not counted in `room`, so there is space for the closing NUL even
            // when the text fills the buffer exactly.
            char *more = (char *)realloc(buf, grown + 1);
            if (!more) {
                free(buf);
                return snprintf(why, why_size, "%s: realloc: out of memory", path), -1;
            }
            buf = more;
            room = grown;
        }
        const size_t n = fread(buf + used, 1, room - used, f);
        used += n;
        if (used > CHECK_GATE_MAX_FILE) {
            free(buf);
            return snprintf(why, why_size, "%s: longer than %u bytes", path, CHECK_GATE_MAX_FILE),
                   -1;
        }
        if (n == 0)
            break;
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells a complete
    // list from a cut one.
    if (ferror(f)) {
        free(buf);
        return snprintf(why, why_size, "%s: read error", path), -1;
    }
    buf[used] = '\0';
    *text = buf;
    *size = used;
    return 0;
}

// One line from `line` to its end (cut to a NUL there), spaces at both
// ends cut off, up to its first '\r'. Sets *name; 1 for a name, 0 for a
// blank line or a comment.
static int gate_line(char *line, char **name) {
    // The '\r' goes first, because in a line with a Windows ending it hides the spaces before it
    // from the trim below.
    line[strcspn(line, "\r")] = '\0';
    char *start = line + strspn(line, " \t");
    size_t n = strlen(start);
    while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t'))
        start[--n] = '\0';
    *name = start;
    return n > 0 && start[0] != '#';
}

// The listed names by name, for the binary search. Sort's run, per
// thread. gate_sort only.
static thread_local const char *SortingText;
// The elements are offsets into the text and qsort passes no context, so the text's base comes
// from SortingText, which must be set while the sort runs.
static int gate_by_name(const void *a, const void *b) {
    return strcmp(SortingText + *(const uint32_t *)a, SortingText + *(const uint32_t *)b);
}

// Sorts the offsets and drops names listed twice.
static void gate_sort(CheckGates *g) {
    // After sorting, equal names are neighbours, so comparing with the last kept name finds every
    // repeat. The list is compacted in place: `kept` never passes `i`, so no unread offset is
    // overwritten. Names a, a, b leave a, b and a count of 2.
    SortingText = g->known_text;
    qsort(g->known_at, g->known_count, sizeof *g->known_at, gate_by_name);
    SortingText = NULL;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < g->known_count; i++)
        if (kept == 0 ||
            strcmp(g->known_text + g->known_at[i], g->known_text + g->known_at[kept - 1]) != 0)
            g->known_at[kept++] = g->known_at[i];
    g->known_count = kept;
}

// Cuts the text into names. 0, or -1 with `why` set.
static int gate_parse(CheckGates *g, const char *path, size_t size, char *why, size_t why_size) {
    // A name takes at least two bytes (itself and its line end).
    g->known_at = (uint32_t *)malloc((size / 2 + 1) * sizeof *g->known_at);
    // The array needs no growth check later: "a\nb" is 3 bytes, and 3 / 2 + 1 gives room for its
    // two names. On any failure from here on, check_gates_load frees what `g` holds.
    if (!g->known_at)
        return snprintf(why, why_size, "%s: malloc: out of memory", path), -1;
    char *text = g->known_text;
    uint32_t number = 0;
    for (size_t at = 0; at < size;) {
        char *line = text + at;
        const size_t length = strcspn(line, "\n");
        number++;
        // strcspn also stops at a NUL. One before the end of the text is a byte of the file
        // itself, and going on would silently drop the rest of its line.
        if (at + length < size && line[length] != '\n')
            return snprintf(why, why_size, "%s: line %u: a NUL byte", path, number), -1;
        // For a last line without '\n' this writes on the closing NUL of gate_slurp, which is
        // still inside the buffer.
        line[length] = '\0';
        at += length + 1;
        char *name = NULL;
        if (!gate_line(line, &name))
            continue;
        // The names stay in known_text and only their offsets are stored, so the text must live as
        // long as the list.
        g->known_at[g->known_count++] = (uint32_t)(name - text);
    }
    gate_sort(g);
    return 0;
}

int check_gates_load(const CheckGateAsk *o, CheckGates *g, char *why, size_t why_size) {
    // Zeroed before anything can fail, so check_gates_free works on every path. Without a list
    // known_count stays 0, each lookup misses, and --regressions-only still works.
    memset(g, 0, sizeof *g);
    g->regressions_only = o->regressions_only;
    if (!o->known_failures_path)
        return 0;
    const char *path = o->known_failures_path;
    FILE *f = plat_file_open_read(path);
    if (!f) {
        snprintf(why, why_size, "%s: %s", path, plat_last_error());
        return -1;
    }
    size_t size = 0;
    int result = gate_slurp(f, path, &g->known_text, &size, why, why_size);
    fclose(f);
    if (result == 0)
        result = gate_parse(g, path, size, why, why_size);
    if (result == 0) {
        // One state per kept name, under the same index as known_at, so it can be allocated only
        // after the sort has dropped the repeats. The extra byte keeps an empty list from asking
        // calloc for 0 bytes, which may return NULL. A name that gate_mark never reaches keeps
        // state 0.
        g->known_state = (uint8_t *)calloc(g->known_count + 1u, 1);
        if (!g->known_state) {
            snprintf(why, why_size, "calloc: out of memory for %u names", g->known_count);
            result = -1;
        }
    }
    if (result != 0)
        check_gates_free(g);
    return result;
}

// Binary search over the half-open range from `low` to `high`; it relies on gate_sort having
// ordered known_at with the same strcmp. The result indexes both known_at and known_state, or is
// -1 when the name is not listed.
int64_t check_gates_find(const CheckGates *g, const char *name) {
    uint32_t low = 0, high = g->known_count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const int c = strcmp(g->known_text + g->known_at[mid], name);
        if (c == 0)
            return mid;
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return -1;
}

// pass < fail < error and time-out; -1 for what was not checked.
static int gate_rank(CheckVerdict v) {
    return v == CHECK_VERDICT_PASS                                   ? 0
           : v == CHECK_VERDICT_FAIL                                 ? 1
           : v == CHECK_VERDICT_SKIP || v == CHECK_VERDICT_UNCHECKED ? -1
                                                                     : 2;
}

static const CheckStreamResult *gate_saved(const CheckSavedRun *saved, const char *name) {
    return saved ? check_save_find(saved, name) : NULL;
}

// A picture past the end of the expectation never matches, whatever its hash.
static int gate_matches(const CheckPicture *p, const CheckExpect *e, uint32_t j) {
    return j < e->count && e->refs[j].size == p->nv12_size &&
           strcmp(e->refs[j].md5, p->nv12_md5) == 0;
}

// Same verdict as before: did a picture get worse? With a picture
// expectation, one that matched it then and does not now (or is gone);
// without one, any change.
static int gate_pictures_worse(const CheckStreamResult *was, const CheckStreamResult *now,
                               const CheckExpect *e) {
    // Runs to the longer of the two lists so that lost and added pictures are seen. With 5
    // pictures before and 4 now, j = 4 has no `b`: without an expectation that is worse, with one
    // only if the old fifth picture matched it. Pictures that are new or were already wrong do not
    // count when there is an expectation.
    for (uint32_t j = 0; j < was->picture_count || j < now->picture_count; j++) {
        const CheckPicture *a = j < was->picture_count ? &was->pictures[j] : NULL;
        const CheckPicture *b = j < now->picture_count ? &now->pictures[j] : NULL;
        if (e->count > 0) {
            if (a && gate_matches(a, e, j) && (!b || !gate_matches(b, e, j)))
                return 1;
        } else if (!a || !b || a->nv12_size != b->nv12_size ||
                   strcmp(a->nv12_md5, b->nv12_md5) != 0) {
            return 1;
        }
    }
    return 0;
}

static int gate_regressed(const CheckSavedRun *saved, const CheckExpect *e,
                          const CheckStreamResult *r) {
    // A stream that was not checked now cannot have regressed. One without a checked earlier
    // result regressed if it does not pass. Otherwise the ranks decide: fail to error (1 to 2) is
    // worse, error to fail is not, and only equal ranks need the look at the pictures.
    const int now = gate_rank(r->verdict);
    if (now < 0)
        return 0;
    const CheckStreamResult *was = gate_saved(saved, r->name.c_str());
    const int before = was ? gate_rank(was->verdict) : -1;
    if (before < 0)
        return now >= 1;
    if (now != before)
        return now > before;
    return gate_pictures_worse(was, r, e);
}

void check_gates_attach_saved(const CheckSavedRun *saved, const CheckRunResult *run,
                              CheckExpect *expects) {
    // `expects` runs parallel to the run's streams and needs at least stream_count entries. With
    // no saved run each `saved` becomes NULL.
    for (uint32_t i = 0; i < run->stream_count; i++)
        expects[i].saved = gate_saved(saved, run->streams[i].name.c_str());
}

// Marks the listed name `name` (when it is listed); 1 when it is.
static int gate_mark(CheckGates *g, const char *name, CheckKnownState state) {
    const int64_t i = check_gates_find(g, name);
    if (i < 0)
        return 0;
    // Having run is final: a later skip or left-out mark for the same name does not undo it. The
    // other states give way to the latest mark.
    if (g->known_state[i] != CHECK_KNOWN_RAN)
        g->known_state[i] = (uint8_t)state;
    return 1;
}

int check_gates_stream(CheckGates *g, const CheckSavedRun *saved, const CheckExpect *e,
                       CheckStreamResult *r, int code) {
    // The list is asked first, and the comparison only sees streams it left at CHECK_GATE_NONE. So
    // a known failure is never counted as a regression, while a listed stream whose failure may
    // not be let through still can be.
    const int listed = gate_mark(g, r->name.c_str(), CHECK_KNOWN_RAN);
    const int may_pass = check_gate_may_pass(r, code);
    if (listed && may_pass)
        r->gate = CHECK_GATE_KNOWN_FAILURE;
    else if (listed && r->verdict == CHECK_VERDICT_PASS) {
        r->gate = CHECK_GATE_NOW_PASSING;
        g->now_passing++;
    }
    if (g->regressions_only && r->gate == CHECK_GATE_NONE) {
        // A passing stream whose pictures changed can land here too. Its own `code` is returned as
        // it came; it is the regressions count that makes check_gates_run_code report the fault.
        if (gate_regressed(saved, e, r)) {
            r->gate = CHECK_GATE_REGRESSION;
            g->regressions++;
        } else if (may_pass) {
            r->gate = CHECK_GATE_AS_BEFORE;
        }
    }
    const int gated = r->gate == CHECK_GATE_KNOWN_FAILURE || r->gate == CHECK_GATE_AS_BEFORE;
    return gated ? CHECK_EXIT_OK : code;
}

void check_gates_skipped(CheckGates *g, const CheckStreamResult *r) {
    gate_mark(g, r->name.c_str(), CHECK_KNOWN_SKIPPED);
}

void check_gates_left_out(CheckGates *g, const char *const *left_out, uint32_t count,
                          uint32_t by_vector) {
    // `left_out` holds the names dropped by --vector first: with count 5 and by_vector 3, entries
    // 0 to 2 get the vector state and 3 to 4 the shard state.
    for (uint32_t i = 0; i < count; i++)
        gate_mark(g, left_out[i], i < by_vector ? CHECK_KNOWN_VECTOR : CHECK_KNOWN_SHARD);
}

int check_gates_compare(const CheckGates *g, const char *path, const CheckSavedRun *saved,
                        CheckStreamResult *r, FILE *out, const char *prefix) {
    // check_save_compare_stream may turn a passed stream into a failed one, so the fields it can
    // rewrite are copied first. Call this after check_gates_stream, since r->gate decides whether
    // they are put back. The changes are printed and returned either way.
    const CheckVerdict verdict = r->verdict;
    const int64_t first_diff = r->first_diff;
    const std::string reason = r->reason;
    char expected[33], got[33];
    memcpy(expected, r->expected_md5, sizeof expected);
    memcpy(got, r->got_md5, sizeof got);
    const int changed = check_save_compare_stream(path, saved, r, out, prefix);
    if (g->regressions_only && r->gate != CHECK_GATE_REGRESSION) {
        // A change that is no regression leaves the verdict as it was.
        r->verdict = verdict;
        r->first_diff = first_diff;
        r->reason = reason;
        memcpy(r->expected_md5, expected, sizeof expected);
        memcpy(r->got_md5, got, sizeof got);
    }
    return changed;
}

int check_gates_run_code(const CheckGates *g, int code, uint32_t changed) {
    // With --regressions-only the count of changed streams has no effect on the exit code; only
    // regressions do.
    const int worse = g->regressions_only ? g->regressions > 0 : changed > 0;
    return worse ? check_worse(code, CHECK_EXIT_FAULT) : code;
}

// One line for the listed streams that passed: take them off the list.
static void gate_end_passing(const CheckGates *g, const CheckGateAsk *o, FILE *out,
                             const char *prefix) {
    // now_passing can only grow when a list was loaded, so known_failures_path is set wherever it
    // is printed. The same holds below, where an empty list returns early.
    if (g->now_passing == 0)
        return;
    check_print_escaped(out, "%s%u stream%s listed in %s now pass%s: take %s off the list\n",
                        prefix, g->now_passing, g->now_passing == 1 ? "" : "s",
                        o->known_failures_path, g->now_passing == 1 ? "es" : "",
                        g->now_passing == 1 ? "it" : "them");
}

// The listed names the run lacks: one line with the counts, then the
// first CHECK_GATE_NAMES_SHOWN that no stream has, by name.
static void gate_end_lacking(const CheckGates *g, const CheckGateAsk *o, FILE *out,
                             const char *prefix) {
    uint32_t count[CHECK_KNOWN_STATES] = {0};
    // The states are tallied once, and every number printed here comes from that tally. Of 5 names
    // with 2 run, 1 in another shard and 2 absent, `lacking` is 3 and the text reads "1 left to
    // other shards by --shard, 2 the name of no stream of the run".
    for (uint32_t i = 0; i < g->known_count; i++)
        count[g->known_state[i] < CHECK_KNOWN_STATES ? g->known_state[i] : 0]++;
    const uint32_t lacking = g->known_count - count[CHECK_KNOWN_RAN];
    if (lacking == 0)
        return;
    static const struct {
        CheckKnownState state;
        const char *what;
    } parts[] = {{CHECK_KNOWN_VECTOR, "left out by --vector"},
                 {CHECK_KNOWN_SKIPPED, "skipped (--skip-vector, or not checkable here)"},
                 {CHECK_KNOWN_SHARD, "left to other shards by --shard"},
                 {CHECK_KNOWN_ABSENT, "the name of no stream of the run"}};
    char text[CHECK_REASON_SIZE];
    size_t used = 0;
    for (const auto &p : parts) {
        if (count[p.state] == 0)
            continue;
        const int n = snprintf(text + used, sizeof text - used, "%s%u %s", used ? ", " : "",
                               count[p.state], p.what);
        // `used` advances only when the piece fitted, so `sizeof text - used` stays above zero and
        // cannot wrap.
        used = n > 0 && (size_t)n < sizeof text - used ? used + (size_t)n : used;
    }
    check_print_escaped(out, "%s%u of %u name%s listed in %s did not run: %s\n", prefix, lacking,
                        g->known_count, g->known_count == 1 ? "" : "s", o->known_failures_path,
                        text);
    uint32_t shown = 0;
    // known_at is sorted, so the names come out in strcmp order, not in the order of the file.
    for (uint32_t i = 0; i < g->known_count && shown < CHECK_GATE_NAMES_SHOWN; i++)
        if (g->known_state[i] == CHECK_KNOWN_ABSENT) {
            check_print_escaped(
                out, "%sknown failure %s (listed in %s): no stream of the run has this name\n",
                prefix, g->known_text + g->known_at[i], o->known_failures_path);
            shown++;
        }
    if (count[CHECK_KNOWN_ABSENT] > shown)
        check_print_escaped(out, "%s... and %u more names that no stream has\n", prefix,
                            count[CHECK_KNOWN_ABSENT] - shown);
}

void check_gates_end(const CheckGates *g, const CheckGateAsk *o, FILE *out, const char *prefix) {
    // Call this once all streams have been through check_gates_stream and the skipped and left-out
    // names are marked; any name still unmarked by then is reported as absent.
    gate_end_passing(g, o, out, prefix);
    gate_end_lacking(g, o, out, prefix);
    if (g->regressions_only)
        check_print_escaped(out, "%s%u stream%s got worse since %s\n", prefix, g->regressions,
                            g->regressions == 1 ? "" : "s", o->compare_run_path);
}

void check_gates_free(CheckGates *g) {
    free(g->known_text);
    free(g->known_at);
    free(g->known_state);
    // Clearing the pointers and counts makes a second call harmless and leaves an empty list
    // behind.
    memset(g, 0, sizeof *g);
}
