// Guarded areas: VirtualAlloc and VirtualProtect on Windows, mmap and
// mprotect elsewhere.
#include "tests/support/guard_pages.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// The page size is asked at run time because it differs between machines, and protection can only
// be set on whole pages.
static size_t guard_page_size(void) {
#ifdef _WIN32
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
#else
    return (size_t)sysconf(_SC_PAGESIZE);
#endif
}

static void guard_fail(const char *call) {
    fprintf(stderr, "guard_map: %s failed\n", call);
    abort();
}

void guard_map(GuardedArea *area, size_t max_size) {
    size_t page = guard_page_size();
    // Rounds up to whole pages so that the guard starts on a page boundary. With 4096-byte pages,
    // 5000 becomes 8192, and 0 stays 0, which leaves only the guard page.
    size_t usable = (max_size + page - 1) / page * page;
    size_t mapped = usable + page;
#ifdef _WIN32
    uint8_t *base = (uint8_t *)VirtualAlloc(NULL, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == NULL)
        guard_fail("VirtualAlloc(guarded area)");
    DWORD old_protect;
    if (!VirtualProtect(base + usable, page, PAGE_NOACCESS, &old_protect))
        guard_fail("VirtualProtect(guard page)");
#else
    void *p = mmap(NULL, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        guard_fail("mmap(guarded area)");
    uint8_t *base = (uint8_t *)p;
    if (mprotect(base + usable, page, PROT_NONE) != 0)
        guard_fail("mprotect(guard page)");
#endif
    area->base = base;
    area->mapped = mapped;
    area->page = page;
    area->bytes = base + usable;
    area->size = 0;
}

void guard_place(GuardedArea *area, size_t size) {
    // Counts back from the guard: with 4096-byte pages, 12288 mapped and size 100, bytes is base +
    // 8092. Contents are neither moved nor cleared, so call this before filling the area.
    area->bytes = area->base + (area->mapped - area->page) - size;
    area->size = size;
}

void guard_unmap(GuardedArea *area) {
    // The memset below leaves base NULL, so a second call on the same area releases nothing.
    if (area->base != NULL) {
#ifdef _WIN32
        // MEM_RELEASE requires a size of 0 and frees the whole reservation; munmap needs the full
        // length, guard included.
        VirtualFree(area->base, 0, MEM_RELEASE);
#else
        munmap(area->base, area->mapped);
#endif
    }
    memset(area, 0, sizeof *area);
}
