// zendral-check: command line.
#include "check/check.h"
#include "check/check_args.h"

#include <stdlib.h>

// Parses the command line, runs the check only when parsing allows it, and returns whichever exit
// code results.
int main(int argc, char **argv) {
    CheckOptions o;
    const CheckArgsResult parsed = check_parse_args(argc, argv, &o);
    const int code = parsed == CHECK_ARGS_RUN ? check_run(&o) : check_args_exit_code(parsed);
    check_options_free(&o);
    return code;
}
