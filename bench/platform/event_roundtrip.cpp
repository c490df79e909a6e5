// Event round trip between two processes (A sets E1 and waits for E2, B waits
// for E1 and sets E2), against a raw shared-futex ping-pong between two
// processes measured in the same run. The event waits run in three tunings
// side by side: "unsliced" (no poll, one futex sleep until woken: the waits
// as they were), "sliced" (sleeps of at most the re-check interval, no
// poll: what the re-check costs) and "default" (re-check and the short poll
// before a sleep, as shipped). Also what a wait costs in CPU time while its
// peer is away, and the cost of a set that finds no waiter, against a plain
// atomic exchange and against one cheap system call: a set far below the
// system call cannot have made one.
//
//   bench_platform_events [--passes N] [--batches N] [--rounds N] [--sets N]
//                         [--sets-only] [--no-pin] [--spin-ns N] [--away N]
// The raw ping-pong waits without a time-out (as the client's threads do);
// an alarm ends a hung run. Prints medians of per-batch means, in ns.
#include <algorithm>
#include <atomic>
#include <limits.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/kernel.h"
#include "platform/linux/kernel_internal.h"

static int bench_passes = 8;      // runs of each kind, interleaved
static int bench_batches = 4;     // batches per run; the median of all is printed
static int bench_rounds = 20000;  // round trips per batch
static long bench_sets = 2000000; // sets per no-waiter figure
static int bench_away = 200;      // 2 ms waits per peer-away figure; 2 long ones of 5 ms each

// The wait tunings compared; both sides of a ping-pong use the same one.
enum BenchTuning { TUNE_UNSLICED, TUNE_SLICED, TUNE_DEFAULT, TUNE_COUNT };
static const char *const bench_tuning_names[TUNE_COUNT] = {"unsliced", "sliced", "default"};
static uint64_t bench_spin_ns = KWAIT_SPIN_NS; // the default tuning's poll (--spin-ns)

static void bench_tune(int tuning) {
    kwait_recheck_ns = tuning == TUNE_UNSLICED ? 0 : KWAIT_RECHECK_NS;
    kwait_spin_ns = tuning == TUNE_DEFAULT ? bench_spin_ns : 0;
}

// CPUs the two sides run on (-1: not pinned); set once in main.
static int bench_cpu[2] = {-1, -1};

// Pins the calling process to its side's CPU, so that every kind of round
// trip crosses the same two CPUs and scheduler placement does not differ.
static void bench_pin(int side) {
    if (bench_cpu[side] < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(bench_cpu[side], &set);
    sched_setaffinity(0, sizeof set, &set);
}

static void bench_choose_cpus(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    int n = 0;
    for (int c = 0; c < CPU_SETSIZE && n < 2; c++)
        if (CPU_ISSET(c, &set))
            bench_cpu[n++] = c;
    if (n < 2)
        bench_cpu[0] = bench_cpu[1] = -1;
}

// ---- raw futex anchor ------------------------------------------------------

static long futex_op(std::atomic<uint32_t> *w, int op, uint32_t val) {
    return syscall(SYS_futex, (uint32_t *)w, op, val, NULL, NULL, 0);
}

// Waits until *w is 1, then takes it back to 0.
static void raw_take(std::atomic<uint32_t> *w) {
    for (;;) {
        uint32_t one = 1;
        if (w->compare_exchange_strong(one, 0))
            return;
        futex_op(w, FUTEX_WAIT, 0);
    }
}

static void raw_give(std::atomic<uint32_t> *w) {
    w->store(1);
    futex_op(w, FUTEX_WAKE, INT_MAX);
}

static std::vector<double> bench_raw(void) {
    void *mem = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        perror("mmap");
        exit(1);
    }
    std::atomic<uint32_t> *ping = (std::atomic<uint32_t> *)mem;
    std::atomic<uint32_t> *pong = ping + 16; // own cache line
    long total = (long)bench_batches * bench_rounds;
    pid_t pid = fork();
    if (pid == 0) {
        bench_pin(1);
        for (long i = 0; i < total; i++) {
            raw_take(ping);
            raw_give(pong);
        }
        _exit(0);
    }
    std::vector<double> ns;
    for (int b = 0; b < bench_batches; b++) {
        uint64_t t0 = plat_monotonic_ns();
        for (int i = 0; i < bench_rounds; i++) {
            raw_give(ping);
            raw_take(pong);
        }
        ns.push_back((double)(plat_monotonic_ns() - t0) / bench_rounds);
    }
    waitpid(pid, NULL, 0);
    munmap(mem, 4096);
    return ns;
}

// ---- event round trip ------------------------------------------------------

static int peer_main(const char *e1_name, const char *e2_name, long total, int pair, int tuning,
                     uint64_t spin_ns) {
    bench_spin_ns = spin_ns;
    bench_tune(tuning);
    PlatHandle e1 = plat_event_create(e1_name, 0, 0, NULL);
    PlatHandle e2 = plat_event_create(e2_name, 0, 0, NULL);
    PlatHandle stop = plat_event_create(NULL, 0, 0, NULL);
    if (e1 == PLAT_NO_HANDLE || e2 == PLAT_NO_HANDLE || stop == PLAT_NO_HANDLE) {
        fprintf(stderr, "peer: %s\n", plat_last_error());
        return 1;
    }
    PlatHandle list[] = {e1, stop};
    for (long i = 0; i < total; i++) {
        if (plat_wait_any(pair ? 2 : 1, list, PLAT_INFINITE) != 0) {
            fprintf(stderr, "peer: wait: %s\n", plat_last_error());
            return 1;
        }
        plat_event_set(e2);
    }
    plat_close(e1);
    plat_close(e2);
    plat_close(stop);
    return 0;
}

// pair: both sides wait on their event together with a private stop event
// that is never set, the way the client's threads wait (vector futex wait).
static std::vector<double> bench_events(int pair, int tuning) {
    bench_tune(tuning);
    std::string tag = std::to_string(getpid());
    std::string n1 = "BenchPing." + tag, n2 = "BenchPong." + tag;
    PlatHandle e1 = plat_event_create(n1.c_str(), 0, 0, NULL);
    PlatHandle e2 = plat_event_create(n2.c_str(), 0, 0, NULL);
    if (e1 == PLAT_NO_HANDLE || e2 == PLAT_NO_HANDLE) {
        fprintf(stderr, "bench: %s\n", plat_last_error());
        exit(1);
    }
    long total = (long)bench_batches * bench_rounds;
    std::string count = std::to_string(total), tune = std::to_string(tuning),
                spin = std::to_string(bench_spin_ns);
    // A fresh process image with handles of its own (the session travels in
    // the environment).
    pid_t pid = fork();
    if (pid == 0) {
        bench_pin(1);
        execl("/proc/self/exe", "bench_platform_events", pair ? "--peer-pair" : "--peer",
              n1.c_str(), n2.c_str(), count.c_str(), tune.c_str(), spin.c_str(), (char *)NULL);
        _exit(127);
    }
    PlatHandle stop = plat_event_create(NULL, 0, 0, NULL);
    PlatHandle list[] = {e2, stop};
    std::vector<double> ns;
    for (int b = 0; b < bench_batches; b++) {
        uint64_t t0 = plat_monotonic_ns();
        for (int i = 0; i < bench_rounds; i++) {
            plat_event_set(e1);
            if (plat_wait_any(pair ? 2 : 1, list, PLAT_INFINITE) != 0) {
                fprintf(stderr, "bench: wait failed: %s\n", plat_last_error());
                kill(pid, SIGKILL);
                waitpid(pid, NULL, 0);
                exit(1);
            }
        }
        ns.push_back((double)(plat_monotonic_ns() - t0) / bench_rounds);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    plat_close(e1);
    plat_close(e2);
    plat_close(stop);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench: the peer failed\n");
        exit(1);
    }
    return ns;
}

// ---- a wait while the peer is away -------------------------------------------

static uint64_t thread_cpu_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// CPU time this thread spends in waits of `timeout_ms` on an event nobody
// sets: the poll before each sleep, and the slices of a long sleep.
static double away_cpu_us(PlatHandle ev, int tuning, uint32_t timeout_ms, int waits) {
    bench_tune(tuning);
    uint64_t c0 = thread_cpu_ns();
    for (int i = 0; i < waits; i++)
        plat_wait_one(ev, timeout_ms);
    return (double)(thread_cpu_ns() - c0) / 1e3 / waits;
}

static void bench_peer_away(void) {
    std::string name = "BenchAway." + std::to_string(getpid());
    PlatHandle ev = plat_event_create(name.c_str(), 0, 0, NULL);
    printf("CPU time of a wait whose peer is away (nobody sets the event):\n");
    for (int t = 0; t < TUNE_COUNT; t++) {
        double short_wait = away_cpu_us(ev, t, 2, bench_away);
        double long_wait = away_cpu_us(ev, t, 5 * (uint32_t)bench_away, 2);
        printf("%-9s 2 ms wait: %7.1f us CPU   %u ms wait: %7.1f us CPU\n", bench_tuning_names[t],
               short_wait, 5 * (unsigned)bench_away, long_wait);
    }
    plat_close(ev);
}

// ---- set without a waiter ------------------------------------------------------

static double per_op(uint64_t t0, long n) {
    return (double)(plat_monotonic_ns() - t0) / (double)n;
}

static void bench_sets_without_waiter(void) {
    std::string name = "BenchSet." + std::to_string(getpid());
    PlatHandle named = plat_event_create(name.c_str(), 0, 0, NULL);
    PlatHandle priv = plat_event_create(NULL, 0, 0, NULL);
    std::atomic<uint32_t> word{0};
    long n = bench_sets;

    uint64_t t0 = plat_monotonic_ns();
    for (long i = 0; i < n; i++)
        word.exchange(1, std::memory_order_seq_cst);
    double xchg = per_op(t0, n);

    t0 = plat_monotonic_ns();
    for (long i = 0; i < n / 10; i++)
        syscall(SYS_getppid);
    double sys = per_op(t0, n / 10);

    struct Case {
        const char *what;
        PlatHandle h;
        bool reset_each;
    };
    const Case cases[] = {
        {"set on a set named event", named, false},
        {"set on a clear named event (set+reset)", named, true},
        {"set on a set private event", priv, false},
    };
    printf("anchor atomic exchange:            %8.1f ns\n", xchg);
    printf("anchor one system call (getppid):  %8.1f ns\n", sys);
    for (const Case &c : cases) {
        plat_event_set(c.h);
        t0 = plat_monotonic_ns();
        for (long i = 0; i < n; i++) {
            plat_event_set(c.h);
            if (c.reset_each)
                plat_event_reset(c.h);
        }
        double ns = per_op(t0, n);
        printf("%-40s %8.1f ns  %.2fx exchange  %.2fx system call\n", c.what, ns, ns / xchg,
               ns / sys);
    }
    plat_close(named);
    plat_close(priv);
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int main(int argc, char **argv) {
    if (argc == 7 && strcmp(argv[1], "--peer") == 0)
        return peer_main(argv[2], argv[3], atol(argv[4]), 0, atoi(argv[5]), atoll(argv[6]));
    if (argc == 7 && strcmp(argv[1], "--peer-pair") == 0)
        return peer_main(argv[2], argv[3], atol(argv[4]), 1, atoi(argv[5]), atoll(argv[6]));
    int sets_only = 0, no_pin = 0;
    // --sets-only: just the no-waiter sets, e.g. under "strace -c -f" to see
    // that they make no futex call.
    for (int i = 1; i < argc; i++) {
        const char *val = i + 1 < argc ? argv[i + 1] : "0";
        if (strcmp(argv[i], "--passes") == 0)
            bench_passes = std::max(1, atoi(val)), i++;
        else if (strcmp(argv[i], "--batches") == 0)
            bench_batches = std::max(1, atoi(val)), i++;
        else if (strcmp(argv[i], "--rounds") == 0)
            bench_rounds = std::max(1, atoi(val)), i++;
        else if (strcmp(argv[i], "--sets") == 0)
            bench_sets = std::max(10L, atol(val)), i++;
        else if (strcmp(argv[i], "--sets-only") == 0)
            sets_only = 1;
        else if (strcmp(argv[i], "--no-pin") == 0)
            no_pin = 1;
        else if (strcmp(argv[i], "--away") == 0)
            bench_away = std::max(1, atoi(val)), i++;
        else if (strcmp(argv[i], "--spin-ns") == 0)
            bench_spin_ns = (uint64_t)atoll(val), i++;
    }
    // Objects of our own session, never the client's or a parallel run's.
    std::string session = "bench" + std::to_string(getpid());
    setenv("KOBJ_SESSION", session.c_str(), 1);
    plat_set_object_session(NULL);

    if (sets_only) {
        bench_sets_without_waiter();
        return 0;
    }
    // Interleave the runs so that load changes on the machine hit all alike.
    std::vector<double> raw, ev[2][TUNE_COUNT];
    alarm(900); // a lost wake-up must not hang the run
    if (!no_pin)
        bench_choose_cpus();
    bench_pin(0);
    if (bench_cpu[0] >= 0)
        printf("sides pinned to CPUs %d and %d\n", bench_cpu[0], bench_cpu[1]);
    for (int pass = 0; pass < bench_passes; pass++) {
        std::vector<double> r = bench_raw();
        raw.insert(raw.end(), r.begin(), r.end());
        for (int pair = 0; pair < 2; pair++) {
            for (int t = 0; t < TUNE_COUNT; t++) {
                std::vector<double> e = bench_events(pair, t);
                ev[pair][t].insert(ev[pair][t].end(), e.begin(), e.end());
            }
        }
    }
    double mr = median(raw);
    printf("round trip between two processes, median of %zu batches of %d:\n", raw.size(),
           bench_rounds);
    printf("raw shared futex ping-pong:                  %8.1f ns\n", mr);
    printf("re-check interval %.0f ms, poll before a sleep %.1f us\n", KWAIT_RECHECK_NS / 1e6,
           bench_spin_ns / 1e3);
    for (int pair = 0; pair < 2; pair++) {
        double m[TUNE_COUNT];
        for (int t = 0; t < TUNE_COUNT; t++) {
            m[t] = median(ev[pair][t]);
            printf("%-28s %-9s %8.1f ns  %.2fx raw futex%s\n",
                   pair ? "event + private stop, any:" : "event ping-pong (named):",
                   bench_tuning_names[t], m[t], m[t] / mr,
                   pair == 0 && t == TUNE_DEFAULT ? " (target <= 1.20x)" : "");
        }
        printf("  against unsliced: re-check alone %.2fx, as shipped %.2fx\n",
               m[TUNE_SLICED] / m[TUNE_UNSLICED], m[TUNE_DEFAULT] / m[TUNE_UNSLICED]);
    }
    bench_tune(TUNE_DEFAULT);
    bench_peer_away();
    bench_sets_without_waiter();
    return 0;
}
