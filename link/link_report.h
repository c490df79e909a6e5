// How the link tells the program that something failed: an outcome code
// with the fixed text the user is shown for it, handed to a hook the
// program installs. The link itself shows nothing and links no UI backend:
// the client's hook (LinkShowReport, link/link_report_box.cpp) puts the text
// in a message box; zendral-check's records the code and decides on it.
#ifndef ZENDRAL_LINK_LINK_REPORT_H
#define ZENDRAL_LINK_LINK_REPORT_H

#include "platform/ui.h"

#include <stdint.h>

// The failures the link reports. Values are stable within a build only.
typedef enum LinkOutcome {
    LINK_OUTCOME_NO_SHARED_MEMORY = 1, // connect: the mapping neither opened nor created
    LINK_OUTCOME_SERVER_NOT_RUNNING,   // connect: no server block
    LINK_OUTCOME_NO_EVENTS,            // connect: an event neither opened nor created
    LINK_OUTCOME_NO_RESET_ACK,         // the reset poll gave up on the acknowledgement
    LINK_OUTCOME_OPEN_FAILED,          // the feeder could not open StreamFileName
    LINK_OUTCOME_LINK_CUT,             // the block or a named event was cut short
    LINK_OUTCOME_SERVER_ENDED,         // the server's process ended (its presence mark dropped)
} LinkOutcome;

// Called on the thread that met the failure, at the moment the client shows
// its message box; `owner` is the window that box belongs to (may be NULL)
// and `text` the outcome's fixed text. May block (a modal box does).
typedef void (*LinkReportHook)(PlatWindow *owner, LinkOutcome outcome, const char *text);

// The program's hook; NULL drops every report. Set on the main thread
// before any worker thread starts, never changed while one runs.
extern LinkReportHook LinkReport;

// The fixed text of an outcome, e.g. "Server not running!"; never NULL.
const char *LinkOutcomeText(LinkOutcome outcome);

// Hands `outcome` with its text to LinkReport (if set). Any thread.
void LinkReportFailure(PlatWindow *owner, LinkOutcome outcome);

// The client's hook: the text in a message box owned by `owner`, through
// plat_show_message. Lives in zlink_report_box, which links against the
// program's UI backend; tools without a window do not link it.
void LinkShowReport(PlatWindow *owner, LinkOutcome outcome, const char *text);

#endif
