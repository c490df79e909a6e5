// The display thread's loop: request, await the picture, show it, await a step.
#include "display/display_thread.h"

#include "state/shell_state.h"
#include "display/frame_convert.h"
#include "display/picture_request.h"
#include "link/link_health.h"
#include "link/server_link.h"
#include "platform/kernel.h"

// Asked after every wait: a block or event cut short by another process
// means the picture fields hold nothing of the server's and no further
// answer will come. 1 (the message shown once) when the thread must end.
static int dt_link_lost(void) {
    if (!LinkBroken())
        return 0;
    LinkReportGone(MainWindow, 1);
    return 1;
}

void DisplayThread(void *arg) {
    (void)arg;
    // The stop event first in both lists: a stop wins over a waiting picture
    // or step.
    const PlatHandle PictureWaitSet[2] = {DisplayStopEvent, QorAvailable};
    const PlatHandle StepWaitSet[2] = {DisplayStopEvent, StepEvent};
    for (;;) {
        // No request on a broken link: no answer would come, and the one
        // left outstanding would hold up a later display thread.
        if (dt_link_lost())
            break;
        PictureRequestAsk(); // unless a stopped thread's request is still to be answered
        // A failed wait ends the thread like the stop: a handle is gone, the
        // picture fields may still be the server's, and going on would spin.
        // The request then stays outstanding for the next thread.
        // A server that has gone ends the wait too (LinkWaitAny), and the
        // look below reports it.
        int32_t picture = LinkWaitAny(2, PictureWaitSet);
        if (picture == 0 || picture == PLAT_WAIT_FAILED)
            break;
        if (picture == LINK_WAIT_BROKEN) {
            dt_link_lost();
            break;
        }
        PictureRequestAnswered();
        if (dt_link_lost())
            break;
        ShowDecodedPicture();
        int32_t step = plat_wait_any(2, StepWaitSet, PLAT_INFINITE);
        if (step == 0 || step == PLAT_WAIT_FAILED)
            break;
    }
}
