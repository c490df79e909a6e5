// The one outstanding picture request of the process.
#include "display/picture_request.h"

#include "link/server_link.h"
#include "platform/kernel.h"

#include <atomic>

// 1 from the moment a taker signals QorRequested until a taker's wait takes
// the QorAvailable that answers it. Written by the one taker that runs;
// survives it, so that its successor knows an answer is still to come.
static std::atomic<int32_t> pr_outstanding;

void PictureRequestAsk(void) {
    if (pr_outstanding.load())
        return; // its answer is still to come: that one is ours
    pr_outstanding.store(1);
    plat_event_set(QorRequested);
}

void PictureRequestAnswered(void) {
    pr_outstanding.store(0);
}

int32_t PictureRequestOutstanding(void) {
    return pr_outstanding.load();
}

void PictureRequestForget(void) {
    pr_outstanding.store(0);
}
