/*
 * One mapping serves many sizes: guard_map reserves it once, and each guard_place only moves the
 * start pointer.
 */
#include "tests/fuzz/fuzz_guard.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

void guard_map(GuardedArea *area, size_t max_size) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages give 8192.
    size_t usable = (max_size + page - 1) / page * page;
    area->mapped = usable + page;
    void *p = mmap(NULL, area->mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("mmap(guarded area)");
        abort();
    }
    area->base = (uint8_t *)p;
    if (mprotect(area->base + usable, page, PROT_NONE) != 0) {
        perror("mprotect(guard page)");
        abort();
    }
    // Empty until guard_place: any access here faults.
    area->bytes = area->base + usable;
    area->size = 0;
}

void guard_place(GuardedArea *area, size_t size) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // Unchecked: a larger size would start before the mapping.
    area->bytes = area->base + (area->mapped - page) - size;
    area->size = size;
}
