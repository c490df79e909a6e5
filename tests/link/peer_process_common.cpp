// The peer helpers that do not depend on how the server process is started.
#include <chrono>
#include <stdio.h>
#include <string.h>
#include <thread>

#include "tests/link/peer_process.h"

std::vector<std::string> peer_record(const Peer *peer) {
    std::vector<std::string> lines;
    FILE *f = fopen(peer->record_path.c_str(), "r");
    // The server may not have created its record yet, so a missing file counts as no lines.
    if (f == NULL)
        return lines;
    char line[4096];
    while (fgets(line, sizeof line, f) != NULL) {
        size_t n = strlen(line);
        // A last line without its newline may still be being written, so it is left for a later
        // call.
        if (n > 0 && line[n - 1] == '\n') {
            line[n - 1] = '\0';
            lines.push_back(line);
        }
    }
    fclose(f);
    return lines;
}

bool peer_wait_for_line(const Peer *peer, const std::string &prefix) {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        // Each round rereads the whole record, so lines written before the call match too.
        for (const std::string &l : peer_record(peer))
            if (l.rfind(prefix, 0) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
