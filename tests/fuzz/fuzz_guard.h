// Guarded areas for the fuzz targets: the usable bytes end exactly where an
// inaccessible page begins, so a write or read one byte past the end faults
// at once, without relying on the sanitizer's red zones.
#ifndef ZENDRAL_TESTS_FUZZ_FUZZ_GUARD_H
#define ZENDRAL_TESTS_FUZZ_FUZZ_GUARD_H

#include <stddef.h>
#include <stdint.h>

typedef struct GuardedArea {
    uint8_t *base;  // start of the mapping
    size_t mapped;  // bytes mapped, the guard page included
    uint8_t *bytes; // the usable bytes: [bytes, bytes + size)
    size_t size;
} GuardedArea;

// Maps room for up to `max_size` usable bytes; aborts when out of memory
// (a fuzz target has no better answer).
void guard_map(GuardedArea *area, size_t max_size);

// Points area->bytes at the last `size` bytes before the guard page
// (size <= the max_size given to guard_map).
void guard_place(GuardedArea *area, size_t size);

#endif
