// Facts about objects that callers may ask for, the same on every backend:
// an event's reset mode.
#include "platform/common/kernel_common.h"

int plat_event_is_manual(PlatHandle event) {
    Kobj *obj = khandle_peek(event, "plat_event_is_manual");
    if (obj == NULL)
        return PLAT_ERROR;
    const int is_event = kobj_is_event(obj), manual = kobj_is_manual(obj);
    khandle_unlock();
    if (!is_event) {
        kerr_set("plat_event_is_manual(handle 0x%08x): not an event", (unsigned)event);
        return PLAT_ERROR;
    }
    return manual;
}
