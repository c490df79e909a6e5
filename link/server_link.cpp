// Connecting to the server's block and events, and the reset poll.
#include "link/server_link.h"

#include "link/link_health.h"
#include "link/link_report.h"
#include "platform/kernel.h"

SharedBlock *SharedView;
PlatBlock *SharedMapping;
PlatHandle QorExec;
PlatHandle QorDone;
PlatHandle QorStopDecoding;
PlatHandle QorRequested;
PlatHandle QorAvailable;
PlatHandle FeederStopEvent;
PlatHandle DisplayStopEvent;
PlatHandle StepEvent;
void (*LinkSleepUs)(uint32_t us) = plat_sleep_us;
uint32_t ResetAckStepMs = RESET_ACK_POLL_MS;
uint32_t ResetAckFirstUs;

// Closes the events in shutdown order and clears their globals.
static void link_close_events(void) {
    PlatHandle *order[] = {&QorExec,          &QorDone,   &QorStopDecoding, &FeederStopEvent,
                           &DisplayStopEvent, &StepEvent, &QorRequested,    &QorAvailable};
    for (PlatHandle *h : order) {
        plat_close(*h);
        *h = PLAT_NO_HANDLE;
    }
}

int32_t ConnectToServer(void) {
    int existed = 0;
    PlatBlock *mapping = plat_block_create(WIRE_NAME_SHARED_MEM, SHARED_BLOCK_SIZE, &existed);
    if (mapping == NULL) {
        return LINK_NO_SHARED_MEMORY;
    }
    if (!existed) {
        // We made a fresh block: no server. Closing the only handle removes it.
        plat_block_close(mapping);
        return LINK_SERVER_NOT_RUNNING;
    }
    void *view = plat_block_map(mapping, SHARED_BLOCK_SIZE);
    if (view == NULL) {
        plat_block_close(mapping);
        return LINK_NO_VIEW;
    }

    // The server normally created the named events already; then the mode
    // and state passed here have no effect.
    QorExec = plat_event_create(WIRE_NAME_EXEC, 0, 0, NULL);
    QorDone = plat_event_create(WIRE_NAME_DONE, 0, 0, NULL);
    QorStopDecoding = plat_event_create(WIRE_NAME_STOP_DECODING, 1, 0, NULL);
    QorRequested = plat_event_create(WIRE_NAME_REQUESTED, 0, 0, NULL);
    QorAvailable = plat_event_create(WIRE_NAME_AVAILABLE, 0, 0, NULL);
    FeederStopEvent = plat_event_create(NULL, 0, 0, NULL);
    DisplayStopEvent = plat_event_create(NULL, 0, 0, NULL);
    StepEvent = plat_event_create(NULL, 0, 0, NULL);

    // A wait on a missing handle fails at once, which would turn every wait
    // of the workers into a busy loop or a lost stop: refuse to run so.
    if (QorExec == PLAT_NO_HANDLE || QorDone == PLAT_NO_HANDLE ||
        QorStopDecoding == PLAT_NO_HANDLE || QorRequested == PLAT_NO_HANDLE ||
        QorAvailable == PLAT_NO_HANDLE || FeederStopEvent == PLAT_NO_HANDLE ||
        DisplayStopEvent == PLAT_NO_HANDLE || StepEvent == PLAT_NO_HANDLE) {
        link_close_events();
        plat_block_unmap(view, SHARED_BLOCK_SIZE);
        plat_block_close(mapping);
        return LINK_NO_EVENTS;
    }

    SharedMapping = mapping;
    SharedView = (SharedBlock *)view;
    LinkHealthBegin();
    return LINK_CONNECTED;
}

const char *ConnectFailureText(int32_t result) {
    switch (result) {
    case LINK_NO_SHARED_MEMORY:
        return LINK_TEXT_NO_SHARED_MEMORY;
    case LINK_SERVER_NOT_RUNNING:
        return LINK_TEXT_SERVER_NOT_RUNNING;
    case LINK_NO_EVENTS:
        return LINK_TEXT_NO_EVENTS;
    default:
        return NULL;
    }
}

void ReportConnectFailure(PlatWindow *owner, int32_t result) {
    switch (result) {
    case LINK_NO_SHARED_MEMORY:
        LinkReportFailure(owner, LINK_OUTCOME_NO_SHARED_MEMORY);
        break;
    case LINK_SERVER_NOT_RUNNING:
        LinkReportFailure(owner, LINK_OUTCOME_SERVER_NOT_RUNNING);
        break;
    case LINK_NO_EVENTS:
        LinkReportFailure(owner, LINK_OUTCOME_NO_EVENTS);
        break;
    default: // connected, or LINK_NO_VIEW, which ends without a message
        break;
    }
}

void DisconnectFromServer(void) {
    if (SharedView != NULL) {
        plat_block_unmap(SharedView, SHARED_BLOCK_SIZE);
        SharedView = NULL;
    }
    if (SharedMapping != NULL) {
        plat_block_close(SharedMapping);
        SharedMapping = NULL;
    }
    link_close_events();
    LinkHealthForget();
}

// One look at the reset request: anything but "signalled", a failed test
// included, counts as acknowledged.
static int link_reset_pending(void) {
    return plat_wait_one(QorStopDecoding, 0) == 0;
}

// One step of the poll, in us.
static uint64_t link_poll_step_us(void) {
    return (uint64_t)(ResetAckStepMs ? ResetAckStepMs : 1u) * 1000u;
}

// The pause after a look when `spent_us` of the poll's pauses have passed.
static uint64_t link_poll_next_us(uint64_t spent_us) {
    const uint64_t step = link_poll_step_us();
    if (ResetAckFirstUs != 0 && ResetAckFirstUs < step && spent_us < RESET_ACK_QUICK_US)
        return ResetAckFirstUs;
    return step;
}

// A pause of `us` between two looks. 1 when `stop` was signalled during it.
static int link_poll_pause(PlatHandle stop, uint32_t us) {
    if (stop == PLAT_NO_HANDLE) {
        LinkSleepUs(us);
        return 0;
    }
    // The wait doubles as the pause.
    int32_t r = plat_wait_any_us(1, &stop, us);
    if (r == 0)
        return 1;
    if (r != PLAT_WAIT_TIMEOUT)
        LinkSleepUs(us); // failed wait: keep the pace
    return 0;
}

int32_t PollResetAck(PlatHandle stop, uint32_t looks) {
    const uint64_t limit = looks * link_poll_step_us();
    for (uint64_t spent = 0; spent < limit;) {
        if (LinkBroken())
            return RESET_ACK_GONE;
        if (!link_reset_pending())
            return RESET_ACK_CLEARED;
        uint64_t pause = link_poll_next_us(spent);
        if (pause > limit - spent)
            pause = limit - spent;
        if (link_poll_pause(stop, (uint32_t)pause))
            return RESET_ACK_STOPPED;
        spent += pause;
    }
    return RESET_ACK_NO_ANSWER;
}

int32_t AwaitResetAck(PlatWindow *owner, PlatHandle stop) {
    const uint32_t step = ResetAckStepMs ? ResetAckStepMs : 1u;
    int32_t r = PollResetAck(stop, RESET_ACK_LOOKS * RESET_ACK_POLL_MS / step);
    if (r == RESET_ACK_NO_ANSWER)
        LinkReportFailure(owner, LINK_OUTCOME_NO_RESET_ACK);
    else if (r == RESET_ACK_GONE)
        LinkReportGone(owner, 1); // once: a worker may have told already
    return r == RESET_ACK_STOPPED;
}

void SignalStopEvents(void) {
    plat_event_set(FeederStopEvent);
    plat_event_set(DisplayStopEvent);
    plat_event_set(StepEvent);
}

void ResetStopEvents(void) {
    plat_event_reset(FeederStopEvent);
    plat_event_reset(DisplayStopEvent);
    plat_event_reset(StepEvent);
}
