#include "cli/cli_number.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

int cli_parse_u64(const char *program, const char *option, const char *text, uint64_t max,
                  uint64_t *out) {
    // strtoull itself would take leading spaces, a sign (and negate!) or an
    // empty string; only a digit may come first.
    if (text == NULL || *text < '0' || *text > '9') {
        fprintf(stderr, "%s: %s needs a number\n", program, option);
        return -1;
    }
    errno = 0;
    char *end = NULL;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) {
        fprintf(stderr, "%s: bad number for %s: %s\n", program, option, text);
        return -1;
    }
    *out = v;
    return 0;
}

int cli_parse_u32(const char *program, const char *option, const char *text, uint32_t max,
                  uint32_t *out) {
    uint64_t v = 0;
    if (cli_parse_u64(program, option, text, max, &v) != 0)
        return -1;
    *out = (uint32_t)v;
    return 0;
}
