// Huge-page advice for large static arrays.
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/kernel.h"

void plat_advise_huge_pages(void *start, size_t bytes) {
#ifdef MADV_HUGEPAGE
    // madvise wants a page-aligned start; trim to whole pages inside the range.
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return;
    uintptr_t first = ((uintptr_t)start + (uintptr_t)page - 1) & ~((uintptr_t)page - 1);
    uintptr_t end = ((uintptr_t)start + bytes) & ~((uintptr_t)page - 1);
    if (end > first)
        (void)madvise((void *)first, end - first, MADV_HUGEPAGE); // advice: failure is harmless
#else
    (void)start;
    (void)bytes;
#endif
}
