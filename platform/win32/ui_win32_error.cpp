// Per-thread message of the last failed UI call.
#include "platform/win32/kernel_internal.h"
#include "platform/win32/ui_win32_internal.h"

// Last failure message of this thread; written by the failing call.
static thread_local char uerr_text[512] = "";

const char *plat_ui_last_error(void) {
    return uerr_text;
}

void uerr_set(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kerr_vformat(uerr_text, sizeof uerr_text, fmt, ap);
    va_end(ap);
}

void uerr_win(const char *call, const char *object, DWORD err) {
    char text[KERR_WIN_TEXT_MAX];
    kerr_win_text(err, text, sizeof text);
    kerr_format_call(uerr_text, sizeof uerr_text, call, object, text);
}
