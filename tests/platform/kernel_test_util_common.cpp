// The peer helpers that do not depend on how a peer process is started.
#include <stdio.h>

#include "tests/platform/kernel_test_util.h"

int peer_ready(Peer *peer) {
    char line[32];
    size_t n = 0;
    while (n + 1 < sizeof line) {
        int r = peer_read_byte(peer->from_child, line + n);
        if (r <= 0)
            return -1;
        if (line[n++] == '\n')
            break;
    }
    line[n] = '\0';
    int existed = -1;
    if (sscanf(line, "existed=%d", &existed) != 1)
        return -1;
    return existed;
}
