// JUnit XML of a run. A failed picture comparison is a <failure> (the
// server decoded wrongly); a protocol fault or a time-out is an <error> (the
// check could not finish); a vector that cannot be checked is <skipped>.
#include "check/report/check_junit.h"

#include "check/model/check_precedence.h"
#include "check/model/check_text.h"

#include <inttypes.h>
#include <stdio.h>

typedef struct JunitCounts {
    uint32_t failures, errors, skipped;
} JunitCounts;

// A failure a gate let through (a known failure, one no worse than in the
// saved run) is no failure to the CI reading the file either: it is
// written as skipped, its message saying which, so the file and the exit
// code agree. An error of the run (a time-out, a broken link, a stream
// that never ran) is an <error> whatever the gates say.
static int junit_let_through(const CheckStreamResult *st) {
    return (st->gate == CHECK_GATE_KNOWN_FAILURE || st->gate == CHECK_GATE_AS_BEFORE) &&
           check_gate_may_pass(st, st->code);
}

static JunitCounts junit_count(const CheckRunResult *run) {
    JunitCounts c = {0, 0, 0};
    for (uint32_t i = 0; i < run->stream_count; i++) {
        const CheckStreamResult *st = &run->streams[i];
        const CheckVerdict v = st->verdict;
        if (junit_let_through(st)) {
            c.skipped++;
            continue;
        }
        c.failures += v == CHECK_VERDICT_FAIL;
        c.errors += v == CHECK_VERDICT_ERROR || v == CHECK_VERDICT_TIMEOUT;
        c.skipped += v == CHECK_VERDICT_SKIP || v == CHECK_VERDICT_UNCHECKED;
    }
    return c;
}

// A stream's pictures per second and the server's timing, a line each.
static void junit_timing(FILE *out, const CheckStreamResult *st) {
    fprintf(out, ", %.1f pictures/s", st->pictures_per_second);
    const CheckTiming *u = &st->unit_timing, *p = &st->picture_timing;
    fprintf(out,
            "\nunit QorExec to QorDone (%" PRIu32 " units): median %" PRIu32 " us, p99 %" PRIu32
            " us, max %" PRIu32 " us",
            u->count, u->median_us, u->p99_us, u->max_us);
    fprintf(out,
            "\npicture QorRequested to QorAvailable (%" PRIu32 " pictures): median %" PRIu32
            " us, p99 %" PRIu32 " us, max %" PRIu32 " us",
            p->count, p->median_us, p->p99_us, p->max_us);
}

// The figures a CI log shows under the testcase, a line each (the text
// ends without a line feed); `cases`: the run's items are --protocol's
// cases, which measure no server timing and play no stream file.
static void junit_system_out(FILE *out, const CheckStreamResult *st, int cases) {
    fprintf(out, "      <system-out>kind ");
    check_put_xml(out, check_kind_name(st->kind));
    if (st->coded_format[0]) {
        fprintf(out, ", coded ");
        check_put_xml(out, st->coded_format);
    }
    fprintf(out, ", expectation %s, %" PRIu32 " pictures",
            st->expectation ? st->expectation : "none", st->picture_count);
    if (st->expected_count > 0)
        fprintf(out, " (%" PRIu32 " expected)", st->expected_count);
    fprintf(out, ", %.3f s", st->seconds);
    if (!cases)
        junit_timing(out, st);
    if (st->retries > 0) { // --retries: a passed stream says so too
        fprintf(out, "\nretried %" PRIu32 " time%s: ", st->retries, st->retries == 1 ? "" : "s");
        check_put_xml(out, st->reason);
    }
    if (!cases) {
        fprintf(out, "\nfile ");
        check_put_xml(out, check_result_path(st));
    }
    if (st->gate == CHECK_GATE_NOW_PASSING)
        fprintf(out, "\nnow passing: listed as a known failure; take it off the list");
    fprintf(out, "</system-out>\n");
}

static void junit_testcase(FILE *out, const CheckRunResult *run, const CheckStreamResult *st) {
    fprintf(out, "    <testcase name=\"");
    check_put_xml(out, st->name);
    // Dots split a classname into package and class in Jenkins' view.
    fprintf(out, "\" classname=\"");
    check_put_xml(out, run->suite_name[0] ? run->suite_name.c_str() : "zendral-check");
    fprintf(out, ".%s\" time=\"%.3f\">\n", check_kind_tag(st->kind), st->seconds);
    const std::string text = check_outcome_text(st);
    const char *line = text.c_str();
    const char *element = NULL;
    const int gated = junit_let_through(st);
    if (st->verdict == CHECK_VERDICT_FAIL)
        element = "failure";
    else if (st->verdict == CHECK_VERDICT_ERROR || st->verdict == CHECK_VERDICT_TIMEOUT)
        element = "error";
    if (gated) {
        fprintf(out, "      <skipped message=\"%s (%s): ", check_gate_label(st->gate),
                check_verdict_name(st->verdict));
        check_put_xml(out, line);
        fprintf(out, "\"/>\n");
    } else if (element) {
        // The message is said once, in its attribute (what every reader
        // shows); the text holds only what goes beyond it.
        fprintf(out, "      <%s type=\"%s\" message=\"", element, check_verdict_name(st->verdict));
        check_put_xml(out, line);
        if (st->evidence) { // --protocol: the last signals before the verdict
            fprintf(out, "\">last signals:\n");
            check_put_xml(out, st->evidence);
            fprintf(out, "</%s>\n", element);
        } else {
            fprintf(out, "\"/>\n");
        }
    } else if (st->verdict == CHECK_VERDICT_SKIP || st->verdict == CHECK_VERDICT_UNCHECKED) {
        // JUnit has no "ran but not compared": it is no pass, so it is
        // skipped, and its message says which.
        fprintf(out, "      <skipped message=\"%s",
                st->verdict == CHECK_VERDICT_UNCHECKED ? "not checked: " : "");
        check_put_xml(out, line);
        fprintf(out, "\"/>\n");
    }
    junit_system_out(out, st, run->untimed);
    fprintf(out, "    </testcase>\n");
}

int check_junit_write(FILE *out, const char *dir, CheckRunResult *run, char *why, size_t why_size) {
    (void)dir, (void)why, (void)why_size;
    const JunitCounts c = junit_count(run);
    fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    fprintf(out,
            "<testsuites name=\"zendral-check\" tests=\"%" PRIu32 "\" failures=\"%" PRIu32
            "\" errors=\"%" PRIu32 "\" skipped=\"%" PRIu32 "\" time=\"%.3f\">\n",
            run->stream_count, c.failures, c.errors, c.skipped, run->seconds);
    fprintf(out, "  <testsuite name=\"");
    check_put_xml(out, run->suite_name[0] ? run->suite_name.c_str() : "zendral-check");
    fprintf(out,
            "\" tests=\"%" PRIu32 "\" failures=\"%" PRIu32 "\" errors=\"%" PRIu32
            "\" skipped=\"%" PRIu32 "\" time=\"%.3f\">\n",
            run->stream_count, c.failures, c.errors, c.skipped, run->seconds);
    for (uint32_t i = 0; i < run->stream_count; i++)
        junit_testcase(out, run, &run->streams[i]);
    fprintf(out, "  </testsuite>\n</testsuites>\n");
    return 0;
}
