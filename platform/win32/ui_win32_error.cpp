// Per-thread message of the last failed UI call.
#include <stdarg.h>
#include <stdio.h>

#include "platform/win32/ui_win32_internal.h"

// Last failure message of this thread; written by the failing call.
static thread_local char uerr_text[512] = "";

const char *plat_ui_last_error(void) {
    return uerr_text;
}

void uerr_set(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(uerr_text, sizeof uerr_text, fmt, ap);
    va_end(ap);
}

void uerr_win(const char *call, const char *object, DWORD err) {
    char msg[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err,
                             0, msg, sizeof msg, NULL);
    while (n > 0 &&
           (msg[n - 1] == '\n' || msg[n - 1] == '\r' || msg[n - 1] == ' ' || msg[n - 1] == '.'))
        n--;
    msg[n] = '\0';
    uerr_set("%s(%s): %s (error %lu)", call, object ? object : "", n ? msg : "system error",
             (unsigned long)err);
}
