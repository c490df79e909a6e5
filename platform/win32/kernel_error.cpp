// Per-thread message of the last failed kernel call.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/win32/kernel_internal.h"

// Last failure message of this thread; written by the failing call.
static thread_local char kerr_text[512] = "";

const char *plat_last_error(void) {
    return kerr_text;
}

void kerr_set(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(kerr_text, sizeof kerr_text, fmt, ap);
    va_end(ap);
}

void kerr_win(const char *call, const char *object, DWORD err) {
    char msg[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err,
                             0, msg, sizeof msg, NULL);
    // The system text ends in ".\r\n"; the message is one line.
    while (n > 0 &&
           (msg[n - 1] == '\n' || msg[n - 1] == '\r' || msg[n - 1] == ' ' || msg[n - 1] == '.'))
        n--;
    msg[n] = '\0';
    kerr_set("%s(%s): %s (error %lu)", call, object ? object : "", n ? msg : "system error",
             (unsigned long)err);
}
