// zendral-check: the exit codes' precedence and a stream's code.
#include "check/model/check_precedence.h"

#include <string.h>

// Highest first. A usage error outranks what the servers did: a report
// that could not be written (or options that were wrong) leaves CI without
// the results it reads, whatever they were; a broken link, a missing
// server, another client and a time-out say the run itself could not
// finish, so they outrank one stream's failure; "nothing was checked"
// only outranks a pass.
const CheckExitRank CheckExitPrecedence[CHECK_EXIT_RANK_COUNT] = {
    {CHECK_EXIT_INTERRUPTED, "stopped by SIGINT, SIGTERM or SIGHUP"},
    {CHECK_EXIT_INTERNAL, "zendral-check's own fault"},
    {CHECK_EXIT_USAGE, "bad arguments or input files, a report not written"},
    {CHECK_EXIT_BROKEN, "the link to the server broke"},
    {CHECK_EXIT_NO_SERVER, "no server"},
    {CHECK_EXIT_DISTURBED, "another client used the server"},
    {CHECK_EXIT_TIMEOUT, "the server stopped answering"},
    {CHECK_EXIT_FAULT, "a stream failed or erred"},
    {CHECK_EXIT_UNCHECKED, "nothing was checked"},
    {CHECK_EXIT_OK, "every checked stream passed"},
};

uint32_t check_exit_rank(int code) {
    for (uint32_t i = 0; i < CHECK_EXIT_RANK_COUNT; i++)
        if (CheckExitPrecedence[i].code == code)
            return i;
    return check_exit_rank(CHECK_EXIT_INTERNAL);
}

int check_worse(int a, int b) {
    const uint32_t ra = check_exit_rank(a), rb = check_exit_rank(b);
    const uint32_t winner = rb < ra ? rb : ra;
    return CheckExitPrecedence[winner].code;
}

int check_exit_with_unwritten(int code, const CheckRunResult *run) {
    uint64_t unwritten = 0;
    for (uint32_t i = 0; i < run->stream_count; i++)
        unwritten += run->streams[i].unwritten;
    return unwritten > 0 ? check_worse(code, CHECK_EXIT_USAGE) : code;
}

int check_exit_of_stream(CheckVerdict verdict, int stored) {
    switch (verdict) {
    case CHECK_VERDICT_PASS:
    case CHECK_VERDICT_SKIP:
    case CHECK_VERDICT_UNCHECKED:
        return CHECK_EXIT_OK;
    case CHECK_VERDICT_FAIL:
        return CHECK_EXIT_FAULT;
    case CHECK_VERDICT_TIMEOUT:
        return CHECK_EXIT_TIMEOUT;
    case CHECK_VERDICT_ERROR:
        break;
    }
    const int error_code = stored == CHECK_EXIT_NO_SERVER || stored == CHECK_EXIT_TIMEOUT ||
                           stored == CHECK_EXIT_DISTURBED || stored == CHECK_EXIT_BROKEN ||
                           stored == CHECK_EXIT_INTERNAL;
    return error_code ? stored : CHECK_EXIT_FAULT;
}

int check_result_not_run(const CheckStreamResult *r) {
    return r->verdict == CHECK_VERDICT_ERROR && r->reason.compare(0, 9, "not run: ") == 0;
}

int check_gate_may_pass(const CheckStreamResult *r, int code) {
    if (code != CHECK_EXIT_FAULT || check_result_not_run(r))
        return 0;
    return r->verdict == CHECK_VERDICT_FAIL || r->verdict == CHECK_VERDICT_ERROR;
}
