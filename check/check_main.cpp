// zendral-check: command line.
#include "check/check.h"
#include "check/check_args.h"

#include <stdlib.h>

int main(int argc, char **argv) {
    CheckOptions o;
    int code = check_parse_args(argc, argv, &o);
    if (code < 0)
        code = check_run(&o);
    check_options_free(&o);
    return code;
}
