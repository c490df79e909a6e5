// Win32 system error text for the last-error messages.
#include <stdio.h>

#include "platform/win32/kernel_internal.h"

void kerr_win_text(DWORD err, char *out, size_t cap) {
    char msg[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err,
                             0, msg, sizeof msg, NULL);
    // The system text ends in ".\r\n"; the message is one line.
    while (n > 0 &&
           (msg[n - 1] == '\n' || msg[n - 1] == '\r' || msg[n - 1] == ' ' || msg[n - 1] == '.'))
        n--;
    msg[n] = '\0';
    snprintf(out, cap, "%s (error %lu)", n ? msg : "system error", (unsigned long)err);
}

void kerr_win(const char *call, const char *object, DWORD err) {
    char text[KERR_WIN_TEXT_MAX];
    kerr_win_text(err, text, sizeof text);
    kerr_call(call, object, text);
}
