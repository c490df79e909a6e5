// Feeding rate: units per second that FeederThread hands to a live peer
// server answering at once, against an event round trip between two
// processes measured in the same run (the floor of one command exchange).
//
// The fixed cost of a session (the reset exchange, which may take one poll
// step of 100 ms) cancels out: two sessions of N and 2N units are timed and
// the rate is taken from their difference.
//
//   bench_link_feed [--units N] [--rounds R]
#include "state/shell_state.h"
#include "link/feeder.h"
#include "link/server_link.h"
#include "platform/kernel.h"
#include "bench/bench_server.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

static void make_units(const char *path, uint32_t units) {
    FILE *f = fopen(path, "wb");
    for (uint32_t i = 0; i < units; i++) {
        const uint8_t unit[16] = {0,    0,    1,    0x65, (uint8_t)i, 0x11, 0x22, 0x33,
                                  0x44, 0x55, 0x66, 0x77, 0x88,       0x99, 0xaa, 0xbb};
        fwrite(unit, 1, sizeof unit, f);
    }
    fclose(f);
}

static double time_session(const char *path) {
    snprintf(StreamFileName, sizeof StreamFileName, "%s", path);
    uint64_t t0 = plat_monotonic_ns();
    PlatHandle h = plat_thread_start(FeederThread, NULL);
    plat_wait_one(h, PLAT_INFINITE);
    uint64_t t1 = plat_monotonic_ns();
    plat_close(h);
    return (double)(t1 - t0) / 1e9;
}

// Round trips between this process and a forked echo: set "ping", the echo
// wakes and sets "pong".
static double round_trips_per_second(const char *session, uint32_t rounds) {
    plat_set_object_session(session);
    PlatHandle ping = plat_event_create("BenchPing", 0, 0, NULL);
    PlatHandle pong = plat_event_create("BenchPong", 0, 0, NULL);
    pid_t pid = fork();
    if (pid == 0) {
        PlatHandle cping = plat_event_create("BenchPing", 0, 0, NULL);
        PlatHandle cpong = plat_event_create("BenchPong", 0, 0, NULL);
        for (uint32_t i = 0; i < rounds + 1; i++) {
            if (plat_wait_one(cping, 10000) != 0) {
                break;
            }
            plat_event_set(cpong);
        }
        plat_close(cping);
        plat_close(cpong);
        _exit(0);
    }
    plat_event_set(ping); // warm-up round
    plat_wait_one(pong, 10000);
    uint64_t t0 = plat_monotonic_ns();
    for (uint32_t i = 0; i < rounds; i++) {
        plat_event_set(ping);
        plat_wait_one(pong, 10000);
    }
    uint64_t t1 = plat_monotonic_ns();
    waitpid(pid, NULL, 0);
    plat_close(ping);
    plat_close(pong);
    return rounds / ((double)(t1 - t0) / 1e9);
}

int main(int argc, char **argv) {
    uint32_t units = 100000, rounds = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--units") == 0) {
            units = (uint32_t)strtoul(argv[i + 1], NULL, 10);
        } else if (strcmp(argv[i], "--rounds") == 0) {
            rounds = (uint32_t)strtoul(argv[i + 1], NULL, 10);
        }
    }
    if (units == 0 || rounds == 0) {
        fprintf(stderr, "usage: bench_link_feed [--units N] [--rounds R]\n");
        return 2;
    }
    char session[40], echo_session[40], small[64], large[64];
    snprintf(session, sizeof session, "bfeed%d", (int)getpid());
    snprintf(echo_session, sizeof echo_session, "becho%d", (int)getpid());
    snprintf(small, sizeof small, "/tmp/zlink-feed-%d-a.bin", (int)getpid());
    snprintf(large, sizeof large, "/tmp/zlink-feed-%d-b.bin", (int)getpid());

    double rt = round_trips_per_second(echo_session, rounds);

    plat_set_object_session(session);
    pid_t server = bench_server_start(session, {"--backend", "synth"});
    if (server < 0) {
        fprintf(stderr, "bench_link_feed: the server did not start\n");
        return 1;
    }
    int rc = 1;
    if (ConnectToServer() == LINK_CONNECTED) {
        make_units(small, units);
        make_units(large, units * 2);
        time_session(small); // warm-up
        double best = 1e30;
        for (int i = 0; i < 3; i++) {
            double a = time_session(small);
            double b = time_session(large);
            if (b - a > 0 && b - a < best) {
                best = b - a;
            }
        }
        double rate = units / best;
        printf("feeding %u 16-byte units to a live peer\n", units);
        printf("  event round trip (two processes): %10.0f per second\n", rt);
        printf("  units fed                       : %10.0f per second\n", rate);
        printf("  fed / round trip                : %10.2fx (target >= 0.8x)\n", rate / rt);
        DisconnectFromServer();
        rc = 0;
    } else {
        fprintf(stderr, "bench_link_feed: could not connect\n");
    }
    bench_server_stop(server);

    // Untimed check that every unit reached the server: a recording peer.
    char record[64];
    snprintf(record, sizeof record, "/tmp/zlink-feed-%d.rec", (int)getpid());
    server = rc == 0 ? bench_server_start(session, {"--backend", "synth", "--record", record}) : -1;
    if (server > 0 && ConnectToServer() == LINK_CONNECTED) {
        time_session(small);
        DisconnectFromServer();
        FILE *f = fopen(record, "r");
        char line[256];
        uint32_t seen = 0;
        while (f != NULL && fgets(line, sizeof line, f) != NULL) {
            seen += strncmp(line, "decode-unit ", 12) == 0;
        }
        if (f != NULL) {
            fclose(f);
        }
        printf("  units recorded by the peer      : %u of %u\n", seen, units);
        rc = seen == units ? 0 : 1;
    } else {
        fprintf(stderr, "bench_link_feed: could not connect\n");
    }
    unlink(small);
    unlink(large);
    unlink(record);
    if (server > 0) {
        bench_server_stop(server);
    }
    return rc;
}
