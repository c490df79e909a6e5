// zendral-check's gates: --known-failures and --regressions-only.
#include "check/gate/check_gate.h"

#include "check/report/check_report_text.h"
#include "platform/kernel.h"

#include <stdlib.h>
#include <string.h>

// Appends one name. -1 when out of memory.
static int gate_add(CheckGates *g, uint32_t *capacity, const char *name) {
    if (g->known_count == *capacity) {
        const uint32_t grown = *capacity ? *capacity * 2 : 64;
        char(*names)[CHECK_NAME_SIZE] =
            (char(*)[CHECK_NAME_SIZE])realloc(g->known, grown * sizeof *g->known);
        if (!names)
            return -1;
        g->known = names;
        *capacity = grown;
    }
    snprintf(g->known[g->known_count++], CHECK_NAME_SIZE, "%s", name);
    return 0;
}

// One line, spaces at both ends cut off. 1 a name, 0 blank or a comment.
static int gate_line(char *line, char **name) {
    line[strcspn(line, "\r\n")] = '\0';
    char *start = line + strspn(line, " \t");
    size_t n = strlen(start);
    while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t'))
        start[--n] = '\0';
    *name = start;
    return n > 0 && start[0] != '#';
}

static int gate_read(FILE *f, const char *path, CheckGates *g, char *why, size_t why_size) {
    char line[CHECK_NAME_SIZE + 2];
    uint32_t capacity = 0, number = 0;
    size_t total = 0;
    while (fgets(line, sizeof line, f)) {
        number++;
        total += strlen(line);
        char *name = NULL;
        if (total > CHECK_GATE_MAX_FILE) {
            snprintf(why, why_size, "%s: longer than %u bytes", path, CHECK_GATE_MAX_FILE);
            return -1;
        }
        if (!strchr(line, '\n') && !feof(f)) {
            snprintf(why, why_size, "%s: line %u: a name longer than %u bytes", path, number,
                     CHECK_NAME_SIZE - 1);
            return -1;
        }
        if (gate_line(line, &name) && gate_add(g, &capacity, name) != 0) {
            snprintf(why, why_size, "%s: realloc: out of memory", path);
            return -1;
        }
    }
    if (ferror(f)) {
        snprintf(why, why_size, "%s: read error", path);
        return -1;
    }
    return 0;
}

int check_gates_load(const CheckOptions *o, CheckGates *g, char *why, size_t why_size) {
    memset(g, 0, sizeof *g);
    g->regressions_only = o->regressions_only;
    if (!o->known_failures_path)
        return 0;
    FILE *f = plat_file_open_read(o->known_failures_path);
    if (!f) {
        snprintf(why, why_size, "%s: %s", o->known_failures_path, plat_last_error());
        return -1;
    }
    int result = gate_read(f, o->known_failures_path, g, why, why_size);
    fclose(f);
    g->known_seen = (uint8_t *)calloc(g->known_count + 1u, 1);
    if (result == 0 && !g->known_seen) {
        snprintf(why, why_size, "calloc: out of memory for %u names", g->known_count);
        result = -1;
    }
    if (result != 0)
        check_gates_free(g);
    return result;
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

static int gate_matches(const CheckPicture *p, const CheckExpect *e, uint32_t j) {
    return j < e->count && e->refs[j].size == p->nv12_size &&
           strcmp(e->refs[j].md5, p->nv12_md5) == 0;
}

// Same verdict as before: did a picture get worse? With a picture
// expectation, one that matched it then and does not now (or is gone);
// without one, any change.
static int gate_pictures_worse(const CheckStreamResult *was, const CheckStreamResult *now,
                               const CheckExpect *e) {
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
    const int now = gate_rank(r->verdict);
    if (now < 0)
        return 0;
    const CheckStreamResult *was = gate_saved(saved, r->name);
    const int before = was ? gate_rank(was->verdict) : -1;
    if (before < 0)
        return now >= 1;
    if (now != before)
        return now > before;
    return gate_pictures_worse(was, r, e);
}

void check_gates_attach_saved(const CheckSavedRun *saved, const CheckRunResult *run,
                              CheckExpect *expects) {
    for (uint32_t i = 0; i < run->stream_count; i++)
        expects[i].saved = gate_saved(saved, run->streams[i].name);
}

int check_gates_stream(CheckGates *g, const CheckSavedRun *saved, const CheckExpect *e,
                       CheckStreamResult *r, int code) {
    const int failed = r->verdict == CHECK_VERDICT_FAIL || r->verdict == CHECK_VERDICT_ERROR;
    for (uint32_t i = 0; i < g->known_count; i++)
        if (strcmp(g->known[i], r->name) == 0) {
            g->known_seen[i] = 1;
            if (failed)
                r->gate = CHECK_GATE_KNOWN_FAILURE;
            else if (r->verdict == CHECK_VERDICT_PASS)
                r->gate = CHECK_GATE_NOW_PASSING;
        }
    if (g->regressions_only && r->gate == CHECK_GATE_NONE) {
        if (gate_regressed(saved, e, r)) {
            r->gate = CHECK_GATE_REGRESSION;
            g->regressions++;
        } else if (failed) {
            r->gate = CHECK_GATE_AS_BEFORE;
        }
    }
    // Only a failure or an error of the stream itself is let through: a
    // time-out or a broken link says something about the whole run.
    const int gated = r->gate == CHECK_GATE_KNOWN_FAILURE || r->gate == CHECK_GATE_AS_BEFORE;
    return gated && code == CHECK_EXIT_FAULT ? CHECK_EXIT_OK : code;
}

int check_gates_compare(const CheckGates *g, const char *path, const CheckSavedRun *saved,
                        CheckStreamResult *r, FILE *out, const char *prefix) {
    const CheckVerdict verdict = r->verdict;
    const int64_t first_diff = r->first_diff;
    char reason[CHECK_REASON_SIZE], expected[33], got[33];
    memcpy(reason, r->reason, sizeof reason);
    memcpy(expected, r->expected_md5, sizeof expected);
    memcpy(got, r->got_md5, sizeof got);
    const int changed = check_save_compare_stream(path, saved, r, out, prefix);
    if (g->regressions_only && r->gate != CHECK_GATE_REGRESSION) {
        // A change that is no regression leaves the verdict as it was.
        r->verdict = verdict;
        r->first_diff = first_diff;
        memcpy(r->reason, reason, sizeof reason);
        memcpy(r->expected_md5, expected, sizeof expected);
        memcpy(r->got_md5, got, sizeof got);
    }
    return changed;
}

int check_gates_run_code(const CheckGates *g, int code, uint32_t changed) {
    const int worse = g->regressions_only ? g->regressions > 0 : changed > 0;
    return worse && code == CHECK_EXIT_OK ? CHECK_EXIT_FAULT : code;
}

void check_gates_end(const CheckGates *g, const CheckOptions *o, FILE *out, const char *prefix) {
    for (uint32_t i = 0; i < g->known_count; i++)
        if (!g->known_seen[i])
            check_print_escaped(out, "%sknown failure %s (listed in %s) is not in this run\n",
                                prefix, g->known[i], o->known_failures_path);
    if (g->regressions_only)
        check_print_escaped(out, "%s%u stream%s got worse since %s\n", prefix, g->regressions,
                            g->regressions == 1 ? "" : "s", o->compare_run_path);
}

void check_gates_free(CheckGates *g) {
    free(g->known);
    free(g->known_seen);
    memset(g, 0, sizeof *g);
}
