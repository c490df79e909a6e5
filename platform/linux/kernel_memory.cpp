// Huge-page advice for large static arrays, and freed memory kept for reuse.
#include <stdint.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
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

// Blocks up to this size come from the heap, not from a mapping of their
// own that is unmapped when freed: glibc's largest setting on 64 bits.
#define KMEM_MMAP_THRESHOLD (32u << 20)
// Free memory at a heap's top the allocator keeps before it trims it.
#define KMEM_TRIM_THRESHOLD (512u << 20)

void plat_keep_freed_memory(void) {
#ifdef __GLIBC__
    (void)mallopt(M_MMAP_THRESHOLD, (int)KMEM_MMAP_THRESHOLD); // advice: failure is harmless
    (void)mallopt(M_TRIM_THRESHOLD, (int)KMEM_TRIM_THRESHOLD);
#endif
}
