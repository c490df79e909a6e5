// Facts about objects that callers may ask for: whether a stream is a
// terminal (an event's reset mode is in common/kernel_query_common.cpp).
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

int plat_is_terminal(FILE *stream) {
    return stream != NULL && isatty(fileno(stream)) == 1;
}
