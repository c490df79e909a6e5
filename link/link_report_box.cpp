// The client's way of reporting a link failure: the message box.
#include "link/link_report.h"

#include "platform/ui.h"

void LinkShowReport(PlatWindow *owner, LinkOutcome outcome, const char *text) {
    (void)outcome; // the box shows the text; the code is for tools
    plat_show_message(owner, text);
}
