// Huge-page advice: Windows has none for ordinary static data (large pages
// need a privilege and VirtualAlloc), so the advice does nothing.
#include "platform/kernel.h"

void plat_advise_huge_pages(void *start, size_t bytes) {
    (void)start;
    (void)bytes;
}
