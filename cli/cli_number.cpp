#include "cli/cli_number.h"

#include "cli/cli_error.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

int cli_parse_number(const char *program, const char *option, const char *text, uint64_t min,
                     uint64_t max, uint64_t *out) {
    // strtoull itself would take leading spaces, a sign (and negate!) or an
    // empty string; only a digit may come first.
    if (text == NULL || *text < '0' || *text > '9') {
        cli_error("%s: %s needs a number\n", program, option);
        return -1;
    }
    errno = 0;
    char *end = NULL;
    unsigned long long v = strtoull(text, &end, 10);
    if (*end != '\0') {
        cli_error("%s: bad number for %s: %s\n", program, option, text);
        return -1;
    }
    // ERANGE: more digits than 64 bits hold, so above any range.
    if (errno != 0 || v < min || v > max) {
        cli_error("%s: %s takes %llu .. %llu, not %s\n", program, option, (unsigned long long)min,
                  (unsigned long long)max, text);
        return -1;
    }
    *out = v;
    return 0;
}
