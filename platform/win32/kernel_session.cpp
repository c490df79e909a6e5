// A session's named objects on Windows go with their last handle: a killed
// process leaves none behind, so there is nothing to remove.
#include "platform/win32/kernel_internal.h"

int plat_session_remove_objects(const char *session) {
    const char *problem = plat_object_session_problem(session);
    if (problem != NULL) {
        kerr_set("plat_session_remove_objects(%.40s): %s", session, problem);
        return PLAT_ERROR;
    }
    return 0;
}
