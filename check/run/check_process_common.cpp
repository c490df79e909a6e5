// zendral-check -j: what both builds share of check_process.h.
#include "check/run/check_process.h"

#include <string.h>

uint32_t check_proc_split(const char *command, char *buffer, size_t buffer_size, char **words,
                          char *why, size_t why_size) {
    snprintf(buffer, buffer_size, "%s", command);
    uint32_t n = 0;
    for (char *c = buffer; *c;) {
        while (*c == ' ' || *c == '\t')
            *c++ = '\0';
        if (!*c)
            break;
        if (n == CHECK_PROC_MAX_ARGS) {
            snprintf(why, why_size, "--server-cmd has more than %u words", CHECK_PROC_MAX_ARGS);
            return 0;
        }
        words[n++] = c;
        while (*c && *c != ' ' && *c != '\t')
            c++;
    }
    if (n == 0)
        snprintf(why, why_size, "--server-cmd is empty");
    words[n] = NULL;
    return n;
}
