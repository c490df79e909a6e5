// What the Win32 backend adds to an event round trip between two threads
// (A sets E1 and waits for E2, B waits for E1 and sets E2) and to a set that
// finds no waiter, against the same system calls made directly on the same
// kind of named events, measured in the same run and interleaved.
//
//   bench_win32_events [--passes N] [--rounds N] [--sets N]
// Prints the median over the passes of the mean per operation, in ns.
#include <algorithm>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <windows.h>

#include "platform/kernel.h"

static int bench_passes = 5;    // interleaved runs of each kind
static int bench_rounds = 2000; // round trips per run; a wait under Wine costs tens of us
static int bench_sets = 20000;  // sets per run

// ---- the layer -------------------------------------------------------------

struct LayerPair {
    PlatHandle e1, e2;
};

static void layer_echo(void *p) {
    LayerPair *lp = (LayerPair *)p;
    for (int i = 0; i < bench_rounds; i++) {
        plat_wait_one(lp->e1, PLAT_INFINITE);
        plat_event_set(lp->e2);
    }
}

static double layer_roundtrip(int pass) {
    std::string n = "bench.l." + std::to_string(_getpid()) + "." + std::to_string(pass);
    LayerPair lp;
    lp.e1 = plat_event_create((n + ".1").c_str(), 0, 0, NULL);
    lp.e2 = plat_event_create((n + ".2").c_str(), 0, 0, NULL);
    PlatHandle t = plat_thread_start(layer_echo, &lp);
    uint64_t t0 = plat_monotonic_ns();
    for (int i = 0; i < bench_rounds; i++) {
        plat_event_set(lp.e1);
        plat_wait_one(lp.e2, PLAT_INFINITE);
    }
    uint64_t t1 = plat_monotonic_ns();
    plat_wait_one(t, PLAT_INFINITE);
    plat_close(t);
    plat_close(lp.e1);
    plat_close(lp.e2);
    return (double)(t1 - t0) / bench_rounds;
}

static double layer_sets(int pass) {
    std::string n = "bench.ls." + std::to_string(_getpid()) + "." + std::to_string(pass);
    PlatHandle e = plat_event_create(n.c_str(), 1, 0, NULL);
    uint64_t t0 = plat_monotonic_ns();
    for (int i = 0; i < bench_sets; i++)
        plat_event_set(e);
    uint64_t t1 = plat_monotonic_ns();
    plat_close(e);
    return (double)(t1 - t0) / bench_sets;
}

// ---- the anchor: the same calls without the layer -----------------------------

struct RawPair {
    HANDLE e1, e2;
};

static DWORD WINAPI raw_echo(LPVOID p) {
    RawPair *rp = (RawPair *)p;
    for (int i = 0; i < bench_rounds; i++) {
        WaitForSingleObject(rp->e1, INFINITE);
        SetEvent(rp->e2);
    }
    return 0;
}

static double raw_roundtrip(int pass) {
    std::string n = "bench.r." + std::to_string(_getpid()) + "." + std::to_string(pass);
    RawPair rp;
    rp.e1 = CreateEventA(NULL, FALSE, FALSE, (n + ".1").c_str());
    rp.e2 = CreateEventA(NULL, FALSE, FALSE, (n + ".2").c_str());
    HANDLE t = CreateThread(NULL, 0, raw_echo, &rp, 0, NULL);
    uint64_t t0 = plat_monotonic_ns();
    for (int i = 0; i < bench_rounds; i++) {
        SetEvent(rp.e1);
        WaitForSingleObject(rp.e2, INFINITE);
    }
    uint64_t t1 = plat_monotonic_ns();
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CloseHandle(rp.e1);
    CloseHandle(rp.e2);
    return (double)(t1 - t0) / bench_rounds;
}

static double raw_sets(int pass) {
    std::string n = "bench.rs." + std::to_string(_getpid()) + "." + std::to_string(pass);
    HANDLE e = CreateEventA(NULL, TRUE, FALSE, n.c_str());
    uint64_t t0 = plat_monotonic_ns();
    for (int i = 0; i < bench_sets; i++)
        SetEvent(e);
    uint64_t t1 = plat_monotonic_ns();
    CloseHandle(e);
    return (double)(t1 - t0) / bench_sets;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        int v = atoi(argv[i + 1]);
        if (v <= 0)
            continue;
        if (strcmp(argv[i], "--passes") == 0)
            bench_passes = v;
        else if (strcmp(argv[i], "--rounds") == 0)
            bench_rounds = v;
        else if (strcmp(argv[i], "--sets") == 0)
            bench_sets = v;
    }
    std::vector<double> lr, rr, ls, rs;
    for (int p = 0; p < bench_passes; p++) {
        rr.push_back(raw_roundtrip(p));
        lr.push_back(layer_roundtrip(p));
        rs.push_back(raw_sets(p));
        ls.push_back(layer_sets(p));
    }
    double a = median(rr), b = median(lr), c = median(rs), d = median(ls);
    printf("round trip, two threads: raw %.0f ns, layer %.0f ns, ratio %.3f (%d passes of %d)\n", a,
           b, b / a, bench_passes, bench_rounds);
    printf("set without a waiter:    raw %.1f ns, layer %.1f ns, ratio %.3f (%d passes of %d)\n", c,
           d, d / c, bench_passes, bench_sets);
    return 0;
}
