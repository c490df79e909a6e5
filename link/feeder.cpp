// The feeder thread: one stream session, from ResetStream to EndOfStream.
#include "link/feeder.h"

#include "link/link_health.h"
#include "link/link_report.h"
#include "state/shell_state.h"
#include "link/server_link.h"
#include "link/unit_reader.h"
#include "platform/kernel.h"

#include <string.h>

void (*FeederCommandHook)(uint32_t command, int answered);

static void feeder_note(uint32_t command, int answered) {
    if (FeederCommandHook != NULL) {
        FeederCommandHook(command, answered);
    }
}

// Hands the command fields to the server: QorDone is cleared right before
// every QorExec so that only the answer to this command can end the wait.
static void feeder_send(void) {
    plat_event_reset(QorDone);
    plat_event_set(QorExec);
}

// Waits for the answer to the command just sent. 1: QorDone, go on; 0: the
// stop, a failed wait or a server that has gone (reported once), after
// which the command fields may still be the server's, so nothing more is
// written.
static int feeder_await_done(const PlatHandle *wait_set) {
    int32_t r = LinkWaitAny(2, wait_set);
    if (r == LINK_WAIT_BROKEN)
        LinkReportGone(MainWindow, 1);
    return r == 1;
}

static void feeder_close_file(void) {
    if (StreamFile != NULL) {
        fclose(StreamFile);
        StreamFile = NULL;
    }
}

// Asked before every command goes out: once the block or an event has been
// cut short, nothing sent reaches the server and no answer would come. 1
// (the file closed, the message shown once) when the session must end.
static int feeder_link_lost(void) {
    if (!LinkBroken())
        return 0;
    feeder_close_file();
    LinkReportGone(MainWindow, 1);
    return 1;
}

void FeederThread(void *unused) {
    (void)unused;
    PlatHandle command_wait_set[2] = {FeederStopEvent, QorDone};
    SharedBlock *block = SharedView;

    // The answer to this Step when the link broke in an earlier session.
    if (LinkBroken()) {
        LinkReportGone(MainWindow, 0);
        return;
    }
    StreamFile = plat_file_open_read(StreamFileName);
    if (StreamFile == NULL) {
        LinkReportFailure(MainWindow, LINK_OUTCOME_OPEN_FAILED);
        return;
    }

    // ResetStream; ClientProcessId is left as it is until the acknowledgement.
    block->Command = ResetStream;
    block->UnitLength = 0;
    ResetParams params;
    memset(&params, 0, sizeof params);
    params.Word0 = 1; // Word1 and the reserved words stay 0
    params.StreamKind = StreamKind;
    memcpy(block->UnitArea, &params, sizeof params);
    if (feeder_link_lost())
        return;
    feeder_note(ResetStream, 0);
    feeder_send();
    plat_event_set(QorStopDecoding);

    // A stop during the reset exchange ends the session before any unit.
    if (AwaitResetAck(MainWindow, FeederStopEvent)) {
        feeder_close_file();
        return;
    }
    if (feeder_link_lost())
        return;
    RewindUnitReader();
    block->ClientProcessId = plat_process_id();

    // A stop that came while the acknowledgement's message box was open.
    PlatHandle stop_set[1] = {FeederStopEvent};
    if (plat_wait_any(1, stop_set, 0) == 0) {
        feeder_close_file();
        return;
    }
    feeder_note(ResetStream, 1);

    for (;;) {
        // DecodeUnit goes in before the read, and EndOfStream overwrites it
        // before QorExec: the server never sees DecodeUnit without a unit.
        block->Command = DecodeUnit;
        if (ReadNextUnit(block->UnitArea, UNIT_AREA_SIZE, &block->UnitLength) < 0) {
            break;
        }
        if (feeder_link_lost())
            return;
        feeder_note(DecodeUnit, 0);
        feeder_send();
        if (!feeder_await_done(command_wait_set)) {
            feeder_close_file();
            return;
        }
        feeder_note(DecodeUnit, 1);
    }

    block->Command = EndOfStream;
    if (feeder_link_lost())
        return;
    feeder_note(EndOfStream, 0);
    feeder_send();
    if (feeder_await_done(command_wait_set)) {
        feeder_note(EndOfStream, 1);
    }
    feeder_close_file();
}
