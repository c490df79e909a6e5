#include "cli/cli_error.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Longest message kept, in bytes; a longer one is cut (a refusal is a line).
#define CLI_ERROR_MAX 1024

void cli_error(const char *format, ...) {
    char text[CLI_ERROR_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t length = strlen(text);
    const int newline = length > 0 && text[length - 1] == '\n';
    if (newline)
        length--;
    // Each byte can grow to four ("\xHH"), plus the line feed and the NUL.
    char line[CLI_ERROR_MAX * 4 + 2];
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7F)
            n += (size_t)snprintf(line + n, sizeof line - n, "\\x%02x", c);
        else
            line[n++] = (char)c;
    }
    if (newline)
        line[n++] = '\n';
    fwrite(line, 1, n, stderr);
}
