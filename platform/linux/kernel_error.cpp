// Linux system error text for the last-error message.
#include <string.h>

#include "platform/linux/kernel_internal.h"

void kerr_sys(const char *call, const char *object, int err) {
    char buf[128];
    // GNU strerror_r returns the message, which may not live in buf.
    const char *msg = strerror_r(err, buf, sizeof buf);
    kerr_call(call, object, msg);
}
