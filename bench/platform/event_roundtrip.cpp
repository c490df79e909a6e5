// Event round trip between two processes (A sets E1 and waits for E2, B waits
// for E1 and sets E2), against a raw shared-futex ping-pong between two
// processes measured in the same run. Also the cost of a set that finds no
// waiter, against a plain atomic exchange and against one cheap system call:
// a set far below the system call cannot have made one.
//
//   bench_platform_events [--passes N] [--batches N] [--rounds N] [--sets N]
//                         [--sets-only] [--no-pin]
// Both ping-pongs wait without a time-out (as the client's threads do; a
// timed wait would add a timer per wait); an alarm ends a hung run.
// Prints medians of per-batch means, in ns.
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
#include <unistd.h>
#include <vector>

#include "platform/kernel.h"

static int bench_passes = 8;      // runs of each kind, interleaved
static int bench_batches = 4;     // batches per run; the median of all is printed
static int bench_rounds = 20000;  // round trips per batch
static long bench_sets = 2000000; // sets per no-waiter figure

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

static int peer_main(const char *e1_name, const char *e2_name, long total, int pair) {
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
static std::vector<double> bench_events(int pair) {
    std::string tag = std::to_string(getpid());
    std::string n1 = "BenchPing." + tag, n2 = "BenchPong." + tag;
    PlatHandle e1 = plat_event_create(n1.c_str(), 0, 0, NULL);
    PlatHandle e2 = plat_event_create(n2.c_str(), 0, 0, NULL);
    if (e1 == PLAT_NO_HANDLE || e2 == PLAT_NO_HANDLE) {
        fprintf(stderr, "bench: %s\n", plat_last_error());
        exit(1);
    }
    long total = (long)bench_batches * bench_rounds;
    std::string count = std::to_string(total);
    // A fresh process image with handles of its own (the session travels in
    // the environment).
    pid_t pid = fork();
    if (pid == 0) {
        bench_pin(1);
        execl("/proc/self/exe", "bench_platform_events", pair ? "--peer-pair" : "--peer",
              n1.c_str(), n2.c_str(), count.c_str(), (char *)NULL);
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
    if (argc == 5 && strcmp(argv[1], "--peer") == 0)
        return peer_main(argv[2], argv[3], atol(argv[4]), 0);
    if (argc == 5 && strcmp(argv[1], "--peer-pair") == 0)
        return peer_main(argv[2], argv[3], atol(argv[4]), 1);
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
    std::vector<double> raw, ev, pair;
    alarm(900); // a lost wake-up must not hang the run
    if (!no_pin)
        bench_choose_cpus();
    bench_pin(0);
    if (bench_cpu[0] >= 0)
        printf("sides pinned to CPUs %d and %d\n", bench_cpu[0], bench_cpu[1]);
    for (int pass = 0; pass < bench_passes; pass++) {
        std::vector<double> r = bench_raw();
        std::vector<double> e = bench_events(0);
        std::vector<double> p = bench_events(1);
        raw.insert(raw.end(), r.begin(), r.end());
        ev.insert(ev.end(), e.begin(), e.end());
        pair.insert(pair.end(), p.begin(), p.end());
    }
    double mr = median(raw), me = median(ev), mp = median(pair);
    printf("round trip between two processes, median of %zu batches of %d:\n", raw.size(),
           bench_rounds);
    printf("raw shared futex ping-pong:        %8.1f ns\n", mr);
    printf("event ping-pong (named, auto):     %8.1f ns\n", me);
    printf("ratio event / raw futex:           %8.2fx (target <= 1.20x)\n", me / mr);
    printf("event + private stop, wait-any:    %8.1f ns  %.2fx raw futex\n", mp, mp / mr);
    bench_sets_without_waiter();
    return 0;
}
