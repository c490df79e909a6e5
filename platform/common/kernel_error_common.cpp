// Per-thread message of the last failed kernel call.
#include <stdarg.h>
#include <stdio.h>

#include "platform/common/kernel_common.h"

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

void kerr_call(const char *call, const char *object, const char *text) {
    kerr_set("%s(%s): %s", call, object ? object : "", text);
}
