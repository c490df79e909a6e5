// Huge-page advice and freed memory kept: Windows has no huge pages for
// ordinary static data (large pages need a privilege and VirtualAlloc), so
// the advice does nothing.
#include "platform/kernel.h"

void plat_advise_huge_pages(void *start, size_t bytes) {
    (void)start;
    (void)bytes;
}

// The Windows heap has no such setting that matters here: nothing to do.
void plat_keep_freed_memory(void) {}
