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

// Appends n copies of c. 0, or -1 when they do not fit.
static int check_proc_put(char *out, size_t size, size_t *len, char c, size_t n) {
    if (*len + n >= size)
        return -1;
    memset(out + *len, c, n);
    *len += n;
    out[*len] = '\0';
    return 0;
}

// check_proc_quote_arg's work; on -1 `out` may hold part of the word.
static int check_proc_quote_into(const char *arg, int first, char *out, size_t size) {
    size_t len = strlen(out);
    const int plain = arg[0] != '\0' && strpbrk(arg, " \t\n\v\"") == NULL;
    if (len > 0 && check_proc_put(out, size, &len, ' ', 1) != 0)
        return -1;
    if (plain || first) { // a program's name holds no quote: only blanks need them
        const size_t quote = plain ? 0 : 1;
        const size_t n = strlen(arg);
        if (len + n + 2 * quote >= size)
            return -1;
        check_proc_put(out, size, &len, '"', quote);
        memcpy(out + len, arg, n + 1);
        len += n;
        return check_proc_put(out, size, &len, '"', quote);
    }
    if (check_proc_put(out, size, &len, '"', 1) != 0)
        return -1;
    for (const char *c = arg;; c++) {
        size_t slashes = 0;
        while (*c == '\\')
            c++, slashes++;
        // Backslashes are plain unless a quote follows: then each is doubled
        // and the quote escaped; before the closing quote they are doubled.
        if (*c == '\0')
            return check_proc_put(out, size, &len, '\\', slashes * 2) ||
                           check_proc_put(out, size, &len, '"', 1)
                       ? -1
                       : 0;
        const size_t n = *c == '"' ? slashes * 2 + 1 : slashes;
        if (check_proc_put(out, size, &len, '\\', n) || check_proc_put(out, size, &len, *c, 1))
            return -1;
    }
}

int check_proc_quote_arg(const char *arg, int first, char *out, size_t size) {
    const size_t len = strlen(out);
    if (check_proc_quote_into(arg, first, out, size) == 0)
        return 0;
    out[len] = '\0'; // the line as it was
    return -1;
}
