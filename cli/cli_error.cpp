#include "cli/cli_error.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Longest message kept, in bytes; a longer one is cut (a refusal is a line).
#define CLI_ERROR_MAX 1024

// The value of the direction control (an embedding, override, isolate or
// implicit mark: U+061C, U+200E/F, U+202A..U+202E, U+2066..U+2069) whose
// UTF-8 form starts at s[0..left), or 0. One of them in a file name would
// show the rest of the line reversed on a terminal that honours it.
static unsigned cli_bidi_control(const unsigned char *s, size_t left) {
    if (left >= 2 && s[0] == 0xD8 && s[1] == 0x9C)
        return 0x061C;
    if (left < 3 || s[0] != 0xE2 || (s[1] != 0x80 && s[1] != 0x81))
        return 0;
    const unsigned value = 0x2000u | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
    if ((s[2] & 0xC0) != 0x80)
        return 0;
    if (value == 0x200E || value == 0x200F || (value >= 0x202A && value <= 0x202E) ||
        (value >= 0x2066 && value <= 0x2069))
        return value;
    return 0;
}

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
    // Each byte can grow to four ("\xHH"; a direction control's two or
    // three bytes to six, "\uHHHH"), plus the line feed and the NUL.
    char line[CLI_ERROR_MAX * 4 + 2];
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = (unsigned char)text[i];
        const unsigned bidi = cli_bidi_control((const unsigned char *)text + i, length - i);
        if (bidi != 0) {
            n += (size_t)snprintf(line + n, sizeof line - n, "\\u%04x", bidi);
            i += bidi == 0x061C ? 1 : 2;
        } else if (c < 0x20 || c == 0x7F)
            n += (size_t)snprintf(line + n, sizeof line - n, "\\x%02x", c);
        else
            line[n++] = (char)c;
    }
    if (newline)
        line[n++] = '\n';
    fwrite(line, 1, n, stderr);
}
