// zendral-check: what the command line asks to run (check_run), handed to
// the part of run/ that runs it: saved runs merged, the protocol battery
// (or one of its clients), or the streams and suites.
#include "check/check.h"

#include "check/protocol/proto_cases.h"
#include "check/report/check_report.h"
#include "check/run/check_protocol.h"
#include "check/run/check_state.h"
#include "platform/kernel.h"

#include <stdio.h>

int check_run(const CheckOptions *o) {
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ); // line-buffered where the C library has it
    const char *value = NULL;
    const char *problem = plat_current_session_problem(&value);
    if (problem) {
        check_print_stderr("KOBJ_SESSION \"%.64s\" is not a valid session name: %s\n",
                           value ? value : "", problem);
        return CHECK_EXIT_USAGE;
    }
    if (o->merge)
        return check_merge_run(o);
    if (o->protocol_client)
        return proto_child_main(o->protocol_client);
    if (o->protocol)
        return check_protocol_run(o);
    return check_run_streams(o);
}
