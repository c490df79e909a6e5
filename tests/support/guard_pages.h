// Guarded areas for the tests and the fuzz targets: the usable bytes end
// exactly where an inaccessible page begins, so a read or write one byte
// past the end faults at once, without relying on a sanitizer's red zones.
#ifndef ZENDRAL_TESTS_SUPPORT_GUARD_PAGES_H
#define ZENDRAL_TESTS_SUPPORT_GUARD_PAGES_H

#include <stddef.h>
#include <stdint.h>

typedef struct GuardedArea {
    uint8_t *base;  // start of the mapping
    size_t mapped;  // bytes mapped, the guard page included
    size_t page;    // bytes of one page, the guard's size
    uint8_t *bytes; // the usable bytes: [bytes, bytes + size)
    size_t size;
} GuardedArea;

// Maps room for up to `max_size` usable bytes, zero-filled, followed by the
// guard page; area->bytes starts at the guard with size 0. Aborts with a
// message naming the failed call when it cannot (a test has no better
// answer).
void guard_map(GuardedArea *area, size_t max_size);

// Points area->bytes at the last `size` bytes before the guard page
// (size <= the max_size given to guard_map).
void guard_place(GuardedArea *area, size_t size);

// Gives the mapping back; the area is all zero afterwards.
void guard_unmap(GuardedArea *area);

#endif
