// Futex wake and the set rule shared by events and threads.
#include <limits.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

void kfutex_wake_all(std::atomic<uint32_t> *word) {
    // Shared (not PRIVATE) wake: waits on a mix of named and private words
    // all sleep as shared waiters.
    syscall(SYS_futex, (uint32_t *)word, FUTEX_WAKE, INT_MAX, NULL, NULL, 0);
}

void kobj_signal(Kobj *obj) {
    // seq_cst pairs with the waiter's "count up, then re-read the word": either
    // the waiter sees 1 or we see its count. A set that finds the word already
    // set, or nobody waiting, makes no system call. Any count but 0 wakes,
    // however implausible (a dead waiter's leftover, a stray write). A named
    // event's count that a neighbour bent to 0 under a sleeper skips a
    // wake-up that was needed: the sleeper sees the set when its slice ends,
    // at most KWAIT_RECHECK_NS later (kernel_wait.cpp).
    if (obj->state->exchange(1, std::memory_order_seq_cst) == 0 &&
        obj->waiters->load(std::memory_order_seq_cst) != 0)
        kfutex_wake_all(obj->state);
}
