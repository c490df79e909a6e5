// Per-thread message of the last failed kernel call, and the formatting
// every last-error message of the layer shares.
#include <stdio.h>

#include "platform/common/kernel_common.h"

// Last failure message of this thread; written by the failing call.
static thread_local char kerr_text[512] = "";

const char *plat_last_error(void) {
    return kerr_text;
}

void kerr_vformat(char *out, size_t cap, const char *fmt, va_list ap) {
    vsnprintf(out, cap, fmt, ap);
}

void kerr_format_call(char *out, size_t cap, const char *call, const char *object,
                      const char *text) {
    snprintf(out, cap, "%s(%s): %s", call, object ? object : "", text);
}

void kerr_set(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kerr_vformat(kerr_text, sizeof kerr_text, fmt, ap);
    va_end(ap);
}

void kerr_call(const char *call, const char *object, const char *text) {
    kerr_format_call(kerr_text, sizeof kerr_text, call, object, text);
}
