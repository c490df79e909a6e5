// Facts about objects that callers may ask for: whether a stream is a
// console (an event's reset mode is in common/kernel_query_common.cpp).
#include <io.h>
#include <stdio.h>

#include "platform/win32/kernel_internal.h"

int plat_is_terminal(FILE *stream) {
    return stream != NULL && _isatty(_fileno(stream)) != 0;
}
