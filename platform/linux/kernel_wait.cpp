// Waits on any or all of several handles, across processes, with one
// absolute CLOCK_MONOTONIC deadline. A wait-any first polls the handles'
// state words for a short while; sleeping uses futex_waitv over all the
// words (the plain futex wait for a single word), always as shared futexes,
// in slices of at most kwait_recheck_ns while a named event's word is among
// them.
#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

uint64_t kwait_recheck_ns = KWAIT_RECHECK_NS;
uint64_t kwait_spin_ns = KWAIT_SPIN_NS;

// Polls between two looks at the clock while spinning.
#define KWAIT_SPIN_POLLS 16

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif
#ifndef FUTEX2_SIZE_U32
#define FUTEX2_SIZE_U32 0x02
#endif

// Mirrors the kernel's struct futex_waitv (linux/futex.h, Linux >= 5.16).
struct KwaitEntry {
    uint64_t val;
    uint64_t uaddr;
    uint32_t flags;
    uint32_t reserved;
};

struct KwaitSet {
    uint32_t count;
    Kobj *objs[PLAT_MAX_WAIT_HANDLES];
};

// Takes a reference on every handle's object; PLAT_ERROR when one is bad.
static int kwait_resolve(KwaitSet *set, uint32_t count, const PlatHandle *handles,
                         const char *call) {
    return kwait_take(count, handles, call, set->objs, &set->count);
}

static void kwait_release(KwaitSet *set) {
    kwait_drop(set->objs, &set->count);
}

// Tries to take one handle: auto-reset events are consumed, others only read.
// Any non-zero word counts as set: a named event's word is in another
// process's reach, and a value we do not write ourselves (a peer that counts
// up, or plain corruption) must neither be ignored nor make the wait spin.
// Taking an auto-reset event leaves 0, whatever the value was.
static int kwait_try(Kobj *obj) {
    if (obj->manual)
        return obj->state->load(std::memory_order_seq_cst) != 0;
    uint32_t seen = obj->state->load(std::memory_order_seq_cst);
    while (seen != 0) {
        if (obj->state->compare_exchange_weak(seen, 0, std::memory_order_seq_cst))
            return 1;
    }
    return 0;
}

// Lowest signalled index, consuming it; -1 when none.
static int32_t kwait_scan_any(const KwaitSet *set) {
    for (uint32_t i = 0; i < set->count; i++)
        if (kwait_try(set->objs[i]))
            return (int32_t)i;
    return -1;
}

static uint64_t kwait_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// Tells the core that this is a busy-wait loop (frees it for its sibling
// thread and saves power).
static inline void kwait_pause(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// CPUs this process may run on, as it was at its first wait.
static int kwait_cpus(void) {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return CPU_COUNT(&cpus);
    return (int)sysconf(_SC_NPROCESSORS_ONLN);
}

// Polling is worth it only while the peer can run at the same time.
static int kwait_can_spin(void) {
    static const int cpus = kwait_cpus();
    return kwait_spin_ns != 0 && cpus > 1;
}

// Polls the words for at most kwait_spin_ns (and never past the deadline),
// with plain loads and no system call, and takes the first one signalled.
// Its index, or -1 when none was. Bounded: a peer that is away costs one
// such poll per wait, then the wait sleeps.
static int32_t kwait_spin(const KwaitSet *set, int infinite, uint64_t deadline_ns) {
    if (!kwait_can_spin())
        return -1;
    uint64_t end = kwait_now_ns() + kwait_spin_ns;
    if (!infinite && deadline_ns < end)
        end = deadline_ns;
    do {
        for (int k = 0; k < KWAIT_SPIN_POLLS; k++) {
            for (uint32_t i = 0; i < set->count; i++) {
                if (set->objs[i]->state->load(std::memory_order_relaxed) == 0)
                    continue;
                int32_t r = kwait_scan_any(set);
                if (r >= 0)
                    return r;
            }
            kwait_pause();
        }
    } while (kwait_now_ns() < end);
    return -1;
}

static void kwait_count(const KwaitSet *set, int delta) {
    for (uint32_t i = 0; i < set->count; i++) {
        if (delta > 0)
            set->objs[i]->waiters->fetch_add(1, std::memory_order_seq_cst);
        else
            set->objs[i]->waiters->fetch_sub(1, std::memory_order_seq_cst);
    }
}

// The futex wait entries of the listed words (mask bit set); their count.
// *named is 1 when one of them is a named event's word.
static uint32_t kwait_entries(const KwaitSet *set, uint64_t mask, KwaitEntry *entries, int *named) {
    uint32_t n = 0;
    *named = 0;
    for (uint32_t i = 0; i < set->count; i++) {
        if (!(mask & (1ull << i)))
            continue;
        *named |= set->objs[i]->shared != NULL;
        entries[n].val = 0;
        entries[n].uaddr = (uint64_t)(uintptr_t)set->objs[i]->state;
        entries[n].flags = FUTEX2_SIZE_U32; // shared: never FUTEX2_PRIVATE
        entries[n].reserved = 0;
        n++;
    }
    return n;
}

// Sleeps until one of the listed words (mask bit set) may have changed from 0,
// the deadline passes or, when a named event's word is among them, the
// re-check interval ends (only a word in another process's reach can have
// its waiters count bent, so private words sleep unsliced). 0 on a wake-up
// of any kind (the end of a slice is one), ETIMEDOUT, or another errno for a
// failure. The deadline is checked here, in user space, before every sleep:
// a peer can end the futex call early as often as it likes (wake calls, a
// word that keeps leaving 0), and a slice ends before the deadline anyway.
static int kwait_sleep(const KwaitSet *set, uint64_t mask, int infinite, uint64_t deadline_ns) {
    KwaitEntry entries[PLAT_MAX_WAIT_HANDLES];
    int named;
    uint32_t n = kwait_entries(set, mask, entries, &named);
    uint64_t slice = named ? kwait_recheck_ns : 0;
    uint64_t until = deadline_ns;
    if (!infinite || slice != 0) {
        uint64_t now = kwait_now_ns();
        if (!infinite && now >= deadline_ns)
            return ETIMEDOUT;
        if (slice != 0 && (infinite || now + slice < deadline_ns))
            until = now + slice;
        infinite = 0;
    }
    struct timespec ts;
    ts.tv_sec = (time_t)(until / 1000000000u);
    ts.tv_nsec = (long)(until % 1000000000u);
    long r;
    if (n == 1) {
        // One word: the plain futex wait is cheaper than the vector form.
        // WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, as waitv does.
        r = syscall(SYS_futex, (uint32_t *)(uintptr_t)entries[0].uaddr, FUTEX_WAIT_BITSET, 0,
                    infinite ? NULL : &ts, NULL, FUTEX_BITSET_MATCH_ANY);
    } else {
        r = syscall(SYS_futex_waitv, entries, n, 0, infinite ? NULL : &ts, CLOCK_MONOTONIC);
    }
    // ETIMEDOUT from the kernel may be the end of a slice: the next call
    // tells it from the deadline.
    if (r >= 0 || errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT)
        return 0;
    return errno;
}

// The sleeping part of a wait-any: counted in on every word, so that a set
// makes its wake-up call. The signalled index, PLAT_WAIT_TIMEOUT or
// PLAT_WAIT_FAILED.
static int32_t kwait_any_sleeping(const KwaitSet *set, int infinite, uint64_t deadline) {
    uint64_t mask = set->count == 64 ? ~0ull : ((1ull << set->count) - 1);
    int32_t result;
    kwait_count(set, +1);
    for (;;) {
        result = kwait_scan_any(set);
        if (result >= 0)
            break;
        int err = kwait_sleep(set, mask, infinite, deadline);
        if (err == ETIMEDOUT) {
            result = PLAT_WAIT_TIMEOUT;
            break;
        }
        if (err != 0) {
            kerr_sys("futex_waitv", "plat_wait_any", err);
            result = PLAT_WAIT_FAILED;
            break;
        }
    }
    kwait_count(set, -1);
    return result;
}

// A wait-any of at most `timeout_ns` (infinite: no limit): a look, the
// short poll, then the sleep.
static int32_t kwait_any(uint32_t count, const PlatHandle *handles, int infinite,
                         uint64_t timeout_ns, const char *call) {
    KwaitSet set;
    if (kwait_resolve(&set, count, handles, call) != PLAT_OK) {
        kwait_release(&set);
        return PLAT_WAIT_FAILED;
    }
    int32_t result = kwait_scan_any(&set);
    if (result < 0 && !infinite && timeout_ns == 0)
        result = PLAT_WAIT_TIMEOUT;
    if (result < 0 && (infinite || timeout_ns != 0)) {
        uint64_t deadline = infinite ? 0 : kwait_now_ns() + timeout_ns;
        result = kwait_spin(&set, infinite, deadline);
        if (result < 0)
            result = kwait_any_sleeping(&set, infinite, deadline);
    }
    kwait_release(&set);
    return result;
}

int32_t plat_wait_any(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms) {
    return kwait_any(count, handles, timeout_ms == PLAT_INFINITE, (uint64_t)timeout_ms * 1000000u,
                     "plat_wait_any");
}

int32_t plat_wait_any_us(uint32_t count, const PlatHandle *handles, uint32_t timeout_us) {
    return kwait_any(count, handles, 0, (uint64_t)timeout_us * 1000u, "plat_wait_any_us");
}

int32_t plat_wait_all(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms) {
    KwaitSet set;
    int32_t open = kwait_all_open(count, handles, set.objs, &set.count);
    if (open != KWAIT_ALL_TAKEN)
        return open;
    int infinite = timeout_ms == PLAT_INFINITE;
    uint64_t deadline = infinite ? 0 : kwait_now_ns() + (uint64_t)timeout_ms * 1000000u;
    int32_t result = PLAT_WAIT_TIMEOUT;
    int counted = 0;
    for (;;) {
        uint64_t clear = 0;
        for (uint32_t i = 0; i < set.count; i++)
            if (set.objs[i]->state->load(std::memory_order_seq_cst) == 0)
                clear |= 1ull << i;
        if (clear == 0) {
            result = 0;
            break;
        }
        if (timeout_ms == 0)
            break;
        if (!counted) {
            // Count up on every word, then re-read before the first sleep.
            kwait_count(&set, +1);
            counted = 1;
            continue;
        }
        int err = kwait_sleep(&set, clear, infinite, deadline);
        if (err == ETIMEDOUT)
            break;
        if (err != 0) {
            kerr_sys("futex_waitv", "plat_wait_all", err);
            result = PLAT_WAIT_FAILED;
            break;
        }
    }
    if (counted)
        kwait_count(&set, -1);
    kwait_release(&set);
    return result;
}
