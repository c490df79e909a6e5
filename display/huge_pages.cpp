// Huge-page advice for the display's static tables. The only Linux-specific
// code of display/; other systems get a no-op.
#include "display/huge_pages.h"

#ifdef __linux__
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

void hp_advise(void *start, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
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
