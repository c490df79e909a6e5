// A small client that the fault tests run as a second user:
//   fault_probe connect       ConnectToServer; prints "connect <result> <text>"
//   fault_probe feed PATH     connects, then runs one feeder session over PATH
//                             and prints every message box as "message <text>"
// The object session comes from KOBJ_SESSION. Exit code 0 when connected,
// else 10 - result (so 11, 12, 13, 14 for the four failures).
#include "state/shell_state.h"
#include "link/link_report.h"
#include "link/feeder.h"
#include "link/server_link.h"
#include "tests/support/ui_headless.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    LinkReport = LinkShowReport; // the client's message boxes
    if (argc < 2 || (strcmp(argv[1], "feed") == 0 && argc < 3)) {
        fprintf(stderr, "usage: fault_probe connect | feed PATH\n");
        return 2;
    }
    int32_t result = ConnectToServer();
    const char *text = ConnectFailureText(result);
    printf("connect %d %s (%s)\n", (int)result, text ? text : "-",
           result == LINK_CONNECTED ? "" : plat_last_error());
    if (result != LINK_CONNECTED)
        return 10 - result;
    if (strcmp(argv[1], "feed") == 0) {
        snprintf(StreamFileName, sizeof StreamFileName, "%s", argv[2]);
        FeederThread(NULL);
        HeadlessMessage m;
        for (uint32_t i = 0; headless_message_get(i, &m) == 0; i++)
            printf("message %s\n", m.text);
        printf("feeder ended\n");
    }
    DisconnectFromServer();
    return 0;
}
