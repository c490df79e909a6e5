// Facts about objects that callers may ask for: an event's reset mode, and
// whether a stream is a terminal.
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

int plat_event_is_manual(PlatHandle event) {
    Kobj *obj = khandle_peek(event, "plat_event_is_manual");
    if (obj == NULL)
        return PLAT_ERROR;
    const int kind = obj->kind, manual = obj->manual;
    khandle_unlock();
    if (kind != KOBJ_EVENT) {
        kerr_set("plat_event_is_manual(handle 0x%08x): not an event", (unsigned)event);
        return PLAT_ERROR;
    }
    return manual;
}

int plat_is_terminal(FILE *stream) {
    return stream != NULL && isatty(fileno(stream)) == 1;
}
