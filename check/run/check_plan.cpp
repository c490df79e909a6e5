// zendral-check: the run's plan (check_plan.h).
#include "check/run/check_plan.h"

#include "check/expect/check_expect.h"
#include "check/model/check_text.h"

#include <stdlib.h>
#include <string.h>

#include <new>

// [set] at `p` (just after '['): 1 when c is in it; *end is past ']'. An
// unclosed '[' is a plain character: *end is NULL then.
static int check_glob_set(const char *p, char c, const char **end) {
    // Kept as exactly 0 or 1, as hit is, so that the final hit != negate flips the answer for
    // [!abc] and leaves it alone for [abc].
    const int negate = *p == '!' || *p == '^';
    if (negate)
        p++;
    int hit = 0;
    const char *start = p;
    // A ']' in first place is a member, not the end: "[]a]" matches ']' or 'a'. Without the start
    // test the set would close empty.
    for (; *p && (*p != ']' || p == start); p++) {
        // A '-' makes a range only between two characters. In "[a-]" it stands for itself, and
        // p[2] is read only once p[1] is known not to be the terminator.
        if (p[1] == '-' && p[2] && p[2] != ']') {
            // Plain char may be signed, so the casts make bytes above 0x7F sort after ASCII in a
            // range.
            hit |=
                (unsigned char)c >= (unsigned char)p[0] && (unsigned char)c <= (unsigned char)p[2];
            // Stops on the range's last character; the loop's own p++ then steps past it.
            p += 2;
        } else {
            hit |= *p == c;
        }
    }
    *end = *p == ']' ? p + 1 : NULL;
    return hit != negate;
}

// One element of the pattern at `g` against c: 1 when it matches; *next
// is past it.
static int check_glob_one(const char *g, char c, const char **next) {
    // The pattern is used up while the name still has text. *next stays unset, so the caller may
    // read it only after a match.
    if (*g == '\0')
        return 0;
    *next = g + 1;
    if (*g == '?')
        return 1;
    if (*g == '[') {
        const char *end = NULL;
        const int hit = check_glob_set(g + 1, c, &end);
        if (end) {
            *next = end;
            return hit;
        }
    }
    // Plain characters end up here, and so does a '[' that was never closed, with *next already
    // one past it. There is no escape character; a literal '*' is written "[*]".
    return *g == c;
}

// Matches greedily and, on a mismatch, goes back to the latest '*' only, letting it take one more
// character. For "*ab" against "aab", the star first takes nothing, 'b' fails on the second 'a',
// the star takes one 'a', and "ab" then fits. Earlier stars need no retry, since a shorter match
// for them leaves the later ones more text to choose from.
int check_glob_match(const char *glob, const char *name) {
    const char *star = NULL, *resume = NULL; // after the last '*', and where its match ends
    while (*name) {
        const char *next = NULL;
        // Tested before the single elements, or a '*' in the pattern would be compared as a plain
        // character. The name does not advance, so the star starts out matching nothing.
        if (*glob == '*') {
            star = ++glob;
            resume = name;
        } else if (check_glob_one(glob, *name, &next)) {
            glob = next;
            name++;
        } else if (star) {
            glob = star;
            name = ++resume;
        } else {
            return 0;
        }
    }
    // Stars left over match the empty rest, so "abc*" accepts "abc" and "*" accepts an empty name.
    while (*glob == '*')
        glob++;
    return *glob == '\0';
}

// The file name part of a path.
static const char *check_plan_base(const char *path) {
    const char *base = path;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            base = c + 1;
    // A path that ends in a separator has an empty last part; the whole path is used then, so that
    // the item still has a name.
    return *base ? base : path;
}

static int check_plan_load_suites(const CheckOptions *o, CheckPlan *plan, char *why,
                                  size_t why_size) {
    // Asks for at least one element, because calloc of zero may return NULL, which the next test
    // would take for lack of memory.
    plan->suites =
        (CheckSuiteRun *)calloc(o->suite_count ? o->suite_count : 1, sizeof *plan->suites);
    if (!plan->suites) {
        snprintf(why, why_size, "calloc: out of memory for %u suites", o->suite_count);
        return -1;
    }
    for (uint32_t k = 0; k < o->suite_count; k++) {
        CheckOptions one = *o; // the suite loader reads suite_path
        one.suite_path = o->suite_paths[k];
        char text[CHECK_REASON_SIZE];
        if (check_suite_load(&one, &plan->suites[k], text, sizeof text) != 0) {
            snprintf(why, why_size, "--fluster-suite %s: %s", o->suite_paths[k], text);
            return -1;
        }
        // Raised only after a suite has loaded, so that check_plan_free and check_plan_fill touch
        // loaded entries only, even when a later suite fails.
        plan->suite_count = k + 1;
        plan->whole_count += plan->suites[k].count;
        check_add_text(&plan->suite_name, "%s%s", k ? "+" : "", plan->suites[k].name);
    }
    return 0;
}

// Every item of the whole run, named, before any selection.
static void check_plan_fill(const CheckOptions *o, CheckPlan *plan) {
    // n runs on through both loops: the streams take the first slots and the vectors follow, suite
    // by suite. The total must equal the whole_count that items was allocated for.
    uint32_t n = 0;
    for (uint32_t i = 0; i < o->stream_count; i++, n++) {
        CheckPlanItem *it = &plan->items[n];
        it->input = o->streams[i];
        it->suite = -1;
        it->name = check_plan_base(o->streams[i].path);
    }
    for (uint32_t k = 0; k < plan->suite_count; k++)
        for (uint32_t v = 0; v < plan->suites[k].count; v++, n++) {
            CheckPlanItem *it = &plan->items[n];
            it->input = plan->suites[k].inputs[v];
            it->suite = (int32_t)k;
            it->vector = v;
            it->name = plan->suites[k].names[v];
            it->skipped = plan->suites[k].skipped[v];
        }
    // The first item of a name keeps it, and later ones get their 1-based place: "a", "b", "a"
    // becomes "a", "b", "a#3". This happens before any selection, so the numbers do not depend on
    // --vector or --shard.
    for (uint32_t i = 0; i < n; i++)
        for (uint32_t j = 0; j < i; j++)
            if (plan->items[j].name == plan->items[i].name) {
                check_add_text(&plan->items[i].name, "#%u", i + 1);
                break;
            }
}

// 1 when `name` matches one of the patterns.
static int check_plan_matches(const char *const *globs, uint32_t count, const char *name,
                              const char **which) {
    // The first matching pattern wins and is handed back for the message. With no patterns the
    // answer is 0, which is why --vector's caller tests its count first.
    for (uint32_t g = 0; g < count; g++)
        if (check_glob_match(globs[g], name)) {
            *which = globs[g];
            return 1;
        }
    return 0;
}

// Keeps the name of an item the selection leaves out, so that a saved run's
// stream of that name is not taken for one that has gone. 0, or -1 when out
// of memory.
static int check_plan_leave_out(CheckPlan *plan, const char *name) {
    // A copy is needed because the selection overwrites the item slots as it closes the gaps.
    char *copy = strdup(name);
    if (!copy)
        return -1;
    // There is no bounds test: left_out has a slot for each item of the run, and an item is left
    // out at most once, by --vector or by --shard.
    plan->left_out[plan->left_out_count++] = copy;
    return 0;
}

// --vector, --skip-vector and --shard. 1 when --vector keeps nothing, -1
// when out of memory.
static int check_plan_select(const CheckOptions *o, CheckPlan *plan, char *why, size_t why_size) {
    // Works in two passes over the same array, first --vector and --skip-vector, then --shard,
    // each moving the kept items to the front. The write index never passes the read index, so no
    // unread item is lost.
    uint32_t kept = 0;
    plan->left_out = (char **)calloc(plan->whole_count ? plan->whole_count : 1, sizeof(char *));
    if (!plan->left_out) {
        snprintf(why, why_size, "calloc: out of memory for %u names", plan->whole_count);
        return -1;
    }
    for (uint32_t i = 0; i < plan->whole_count; i++) {
        CheckPlanItem *it = &plan->items[i];
        const char *glob = NULL;
        if (o->vector_glob_count &&
            !check_plan_matches(o->vector_globs, o->vector_glob_count, it->name.c_str(), &glob)) {
            if (check_plan_leave_out(plan, it->name.c_str()) != 0)
                goto out_of_memory;
            continue;
        }
        // A reason the suite already gave is kept. A skipped item stays in the plan and still
        // takes a place in the sharding.
        if (!it->skipped[0] &&
            check_plan_matches(o->skip_globs, o->skip_glob_count, it->name.c_str(), &glob))
            check_set_text(&it->skipped, "--skip-vector %s", glob);
        plan->items[kept++] = *it;
    }
    if (kept == 0 && o->vector_glob_count) {
        snprintf(why, why_size, "--vector %s: no stream or vector has a name that matches",
                 o->vector_globs[0]);
        return 1;
    }
    plan->whole_count = kept;
    // Must be taken between the two passes: names before this index were dropped by --vector,
    // those after it by --shard.
    plan->left_out_by_vector = plan->left_out_count;
    plan->count = 0;
    for (uint32_t i = 0; i < kept; i++) {
        // Set before the copy below, so that the moved item carries its place in the whole run.
        plan->items[i].run_index = i;
        // shard_index counts from 1: with shard 2 of 3 and 7 items kept, places 1 and 4 are taken.
        // Testing shard_count for 0 first also avoids a modulo by zero.
        if (o->shard_count == 0 || i % o->shard_count == o->shard_index - 1)
            plan->items[plan->count++] = plan->items[i];
        else if (check_plan_leave_out(plan, plan->items[i].name.c_str()) != 0)
            goto out_of_memory;
    }
    return 0;
// Names copied so far are already counted in left_out_count, so check_plan_free releases them.
out_of_memory:
    snprintf(why, why_size, "strdup: out of memory for the names left out");
    return -1;
}

// The plan is reset without freeing, so one built earlier must go through check_plan_free first. A
// failure also frees nothing here; whatever was allocated stays in the plan for check_plan_free.
int check_plan_build(const CheckOptions *o, CheckPlan *plan, char *why, size_t why_size) {
    *plan = CheckPlan();
    if (check_plan_load_suites(o, plan, why, why_size) != 0)
        return -1;
    // Added to the vectors counted while the suites loaded, which is why loading comes before the
    // allocation.
    plan->whole_count += o->stream_count;
    // The trailing () zeroes the plain fields, such as vector, which the streams never set.
    plan->items = new (std::nothrow) CheckPlanItem[plan->whole_count ? plan->whole_count : 1]();
    if (!plan->items) {
        snprintf(why, why_size, "out of memory for %u streams", plan->whole_count);
        return -1;
    }
    check_plan_fill(o, plan);
    plan->work = check_plan_work(o);
    plan->paths = check_plan_report_paths(o);
    return check_plan_select(o, plan, why, why_size);
}

// Copes with a half-built plan, since its counts cover only what was filled and freeing NULL does
// nothing. The reset at the end makes a second call harmless.
void check_plan_free(CheckPlan *plan) {
    for (uint32_t k = 0; k < plan->suite_count; k++)
        check_suite_free(&plan->suites[k]);
    free(plan->suites);
    delete[] plan->items;
    for (uint32_t i = 0; i < plan->left_out_count; i++)
        free(plan->left_out[i]);
    free(plan->left_out);
    *plan = CheckPlan();
}

// results runs parallel to plan->items, so results[i] must belong to this shard's item i, not to
// its run_index.
int check_plan_list(FILE *out, const CheckPlan *plan, const CheckOptions *o,
                    const CheckStreamResult *results) {
    uint32_t to_run = 0, skipped = 0, missing = 0;
    for (uint32_t i = 0; i < plan->count; i++) {
        const CheckPlanItem *it = &plan->items[i];
        const int skip = it->skipped[0] != '\0';
        // An item that is skipped does not count as missing, even if its result is an error, so it
        // cannot change the exit code.
        const int gone = !skip && results[i].verdict == CHECK_VERDICT_ERROR;
        to_run += !skip && !gone;
        skipped += skip;
        missing += gone;
        const CheckExpectAsk ask = check_plan_expect_ask(o);
        const char *expectation =
            it->suite >= 0 ? "fluster" : check_expect_source_for(&ask, it->input.path);
        const char *why = skip ? it->skipped.c_str() : gone ? results[i].reason.c_str() : "";
        check_print_escaped(out, "%-7s %-8s %-10s %s%s%s\n",
                            skip   ? "skip"
                            : gone ? "missing"
                                   : "run",
                            it->input.kind == CHECK_KIND_NONE ? "-"
                                                              : check_kind_name(it->input.kind),
                            expectation, it->name.c_str(), why[0] ? "  " : "", why);
    }
    fprintf(out, "%u of %u streams in this run", plan->count, plan->whole_count);
    if (o->shard_count)
        fprintf(out, " (shard %u/%u)", o->shard_index, o->shard_count);
    fprintf(out, ": %u to run, %u skipped, %u missing\n", to_run, skipped, missing);
    return missing ? CHECK_EXIT_USAGE : CHECK_EXIT_OK;
}

CheckReportPaths check_plan_report_paths(const CheckOptions *o) {
    CheckReportPaths where;
    where.paths[CHECK_OUTPUT_JUNIT] = o->junit_path;
    where.paths[CHECK_OUTPUT_SUMMARY] = o->summary_path;
    where.paths[CHECK_OUTPUT_HTML] = o->html_dir;
    where.png_dir = o->png_count > 0 && !o->merge ? o->png_dir : NULL;
    return where;
}

CheckStreamWork check_plan_work(const CheckOptions *o) {
    CheckStreamWork w;
    // Fields not set below read as zero. This needs CheckStreamWork to stay plain data; a member
    // such as std::string would be corrupted.
    memset(&w, 0, sizeof w);
    w.timeout_ms = o->timeout_ms;
    w.idle_timeout_ms = o->idle_timeout_ms;
    w.idle_timeout_given = o->idle_timeout_given;
    w.stop_after = o->stop_after;
    w.max_pictures = o->max_pictures;
    w.vector_timeout_ms = o->vector_timeout_ms;
    w.list_pictures = o->list_pictures;
    // --save and --compare-run keep every picture's hashes.
    w.keep_hashes = o->save_path != NULL || o->compare_run_path != NULL;
    w.unchecked_is_asked = o->no_compare;
    w.png_count = o->png_count;
    // Copies the whole array whatever png_count is, so the options' array must be at least as
    // large as this one.
    memcpy(w.png_index, o->png_index, sizeof w.png_index);
    return w;
}

CheckExpectAsk check_plan_expect_ask(const CheckOptions *o) {
    CheckExpectAsk ask;
    ask.compare_path = o->compare_path;
    ask.no_compare = o->no_compare;
    ask.reference = o->reference;
    return ask;
}

CheckGateAsk check_plan_gate_ask(const CheckOptions *o) {
    CheckGateAsk ask;
    ask.known_failures_path = o->known_failures_path;
    ask.regressions_only = o->regressions_only;
    ask.compare_run_path = o->compare_run_path;
    return ask;
}
