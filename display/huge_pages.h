// Advice to back a large, long-lived static array with huge pages, so that
// the scattered lookups into the 48 MiB of colour tables miss the TLB less.
#ifndef ZENDRAL_DISPLAY_HUGE_PAGES_H
#define ZENDRAL_DISPLAY_HUGE_PAGES_H

#include <stddef.h>

// Alignment of the arrays handed to hp_advise, in bytes: one huge page of
// the x86-64 kernel. Arrays aligned to it start and end on huge-page borders.
#ifdef _WIN32
// PE objects cannot align beyond 8 KiB, and the advice is a no-op there.
#define HP_HUGE_PAGE_BYTES 4096u
#else
#define HP_HUGE_PAGE_BYTES (2u * 1024u * 1024u)
#endif

// Asks the kernel to back [start, start + bytes) with huge pages. Advice
// only: where the system has none, or on a system without such advice, it
// does nothing. Call before the first write so the first touch already gets
// huge pages.
void hp_advise(void *start, size_t bytes);

#endif
