// The display thread's loop: request, await the picture, show it, await a step.
#include "display/display_thread.h"

#include "display/frame_convert.h"
#include "link/server_link.h"
#include "platform/kernel.h"

#include <atomic>

// 1 from the moment a display thread signals QorRequested until a display
// thread's wait takes the QorAvailable that answers it. Written only by the
// display thread (one runs at a time); survives the thread, so that its
// successor knows an answer is still to come. Atomic because successive
// display threads and the tests read it.
static std::atomic<int32_t> dt_request_outstanding;

int32_t DisplayRequestOutstanding(void) {
    return dt_request_outstanding.load();
}

void DisplayThread(void *arg) {
    (void)arg;
    // The stop event first in both lists: a stop wins over a waiting picture
    // or step.
    const PlatHandle PictureWaitSet[2] = {DisplayStopEvent, QorAvailable};
    const PlatHandle StepWaitSet[2] = {DisplayStopEvent, StepEvent};
    for (;;) {
        if (!dt_request_outstanding.load()) {
            dt_request_outstanding.store(1);
            plat_event_set(QorRequested);
        }
        // Only 0 (the stop) ends the thread; any other result, a failed wait
        // included, counts as the picture having come.
        if (plat_wait_any(2, PictureWaitSet, PLAT_INFINITE) == 0)
            break;
        dt_request_outstanding.store(0);
        ShowDecodedPicture();
        if (plat_wait_any(2, StepWaitSet, PLAT_INFINITE) == 0)
            break;
    }
}
