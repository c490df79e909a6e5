// Views of named objects that another process may cut short.
//
// A block or an event is a file under /dev/shm that every holder maps with
// MAP_SHARED. Any process of this user can ftruncate() it; touching a page
// of a view that now lies past the end of the file raises SIGBUS, which
// would kill us. Every view this backend maps is therefore listed here, and
// a SIGBUS handler that finds the faulting address in a listed view puts
// anonymous zero pages over the rest of that view (from the faulting page,
// or from the end of the file when the view can say where that is), marks
// the view broken and returns: the faulting access is then repeated on the
// zero pages and the process goes on. The layers above ask
// plat_block_view_broken() / plat_event_broken() after their waits and
// treat the peer as gone.
//
// The handler is async-signal-safe: it reads the slot table with atomic
// loads only, and calls only fstat(), mmap() and sigaction() (plain system
// calls on Linux). A SIGBUS outside every listed view goes to the handler
// that was installed before ours, or takes the default action.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

// ThreadSanitizer takes an mmap() for a write to the whole range, unless the
// calling thread ignores its accesses, in which case it forgets the range's
// history instead. Replacing a cut view's pages is no write: another thread
// may be reading an event's word there at that moment, and reads either the
// old word or zero, both of which it handles.
#if defined(__SANITIZE_THREAD__)
#define KVIEW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVIEW_TSAN 1
#endif
#endif
#ifdef KVIEW_TSAN
extern "C" void __tsan_ignore_thread_begin(void);
extern "C" void __tsan_ignore_thread_end(void);
#endif

// mmap() of the zero pages put over a cut view; see above.
static void *kview_map_zero_pages(void *at, size_t len) {
#ifdef KVIEW_TSAN
    __tsan_ignore_thread_begin();
#endif
    void *p = mmap(at, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
#ifdef KVIEW_TSAN
    __tsan_ignore_thread_end();
#endif
    return p;
}

// A slot goes free -> filling -> live -> free. The handler looks at live
// slots only.
#define KVIEW_FREE 0u
#define KVIEW_FILLING 1u
#define KVIEW_LIVE 2u

struct KviewSlot {
    std::atomic<uint32_t> use;    // KVIEW_FREE, KVIEW_FILLING or KVIEW_LIVE
    std::atomic<uint32_t> broken; // 1 once the object was found cut short
    std::atomic<uintptr_t> base;  // first byte of the view (page aligned)
    std::atomic<uint64_t> size;   // bytes of the view
    std::atomic<int> fd;          // own descriptor of the object, or -1
};

static_assert(std::atomic<uintptr_t>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the SIGBUS handler reads the slots");

// Every view this process has mapped and not unmapped; any thread, and the
// SIGBUS handler.
static KviewSlot kview_slots[KVIEW_SLOTS];
// Views found cut short since the process started; only grows.
static std::atomic<uint32_t> kview_broken_count;
// The SIGBUS action that was in place before ours; written once, before our
// handler is installed.
static struct sigaction kview_old_action;
static pthread_once_t kview_once = PTHREAD_ONCE_INIT;
// The page size in bytes; set once with the handler, before any view is
// listed (the handler must not run a static initialiser).
static uintptr_t kview_page_size;

static uintptr_t kview_page(void) {
    return kview_page_size;
}

// Marks the slot broken and puts zero pages over [from, end of view). From a
// signal handler too: only atomics and mmap. 0, or -1 when the pages could
// not be mapped (a fault there would then come back at once).
static int kview_cut(KviewSlot *slot, uintptr_t from) {
    if (slot->broken.exchange(1) == 0)
        kview_broken_count.fetch_add(1);
    uintptr_t base = slot->base.load();
    uintptr_t end = base + (uintptr_t)slot->size.load();
    uintptr_t page = kview_page();
    from &= ~(page - 1);
    if (from < base)
        from = base;
    if (from < end) {
        size_t len = ((end - from) + page - 1) & ~(page - 1);
        // MAP_FIXED replaces the lost file pages in place; the address stays
        // valid for every pointer into the view.
        if (kview_map_zero_pages((void *)from, len) == MAP_FAILED)
            return -1;
    }
    return 0;
}

// The object's size now, or -1 when it cannot be had (no descriptor).
static int64_t kview_file_size(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 0)
        return -1;
    return (int64_t)st.st_size;
}

// First address of the view past the object's last page (the last, partial
// page of a file stays readable), for a file of `file_size` bytes.
static uintptr_t kview_lost_from(const KviewSlot *slot, int64_t file_size) {
    uintptr_t page = kview_page();
    uint64_t kept = ((uint64_t)file_size + page - 1) & ~(uint64_t)(page - 1);
    return slot->base.load() + (uintptr_t)kept;
}

static KviewSlot *kview_find(uintptr_t addr) {
    for (uint32_t i = 0; i < KVIEW_SLOTS; i++) {
        KviewSlot *s = &kview_slots[i];
        if (s->use.load() != KVIEW_LIVE)
            continue;
        uintptr_t base = s->base.load();
        if (addr >= base && addr - base < (uintptr_t)s->size.load())
            return s;
    }
    return NULL;
}

static void kview_on_sigbus(int sig, siginfo_t *info, void *uctx) {
    int saved_errno = errno;
    KviewSlot *slot = info->si_code > 0 ? kview_find((uintptr_t)info->si_addr) : NULL;
    if (slot != NULL) {
        uintptr_t from = (uintptr_t)info->si_addr;
        int64_t size = kview_file_size(slot->fd.load());
        if (size >= 0 && kview_lost_from(slot, size) < from)
            from = kview_lost_from(slot, size);
        if (kview_cut(slot, from) == 0) {
            errno = saved_errno;
            return; // the access is repeated on the zero pages
        }
    }
    // Not ours: the earlier handler, or the default action.
    if ((kview_old_action.sa_flags & SA_SIGINFO) && kview_old_action.sa_sigaction != NULL) {
        kview_old_action.sa_sigaction(sig, info, uctx);
        return;
    }
    if (kview_old_action.sa_handler != SIG_DFL && kview_old_action.sa_handler != SIG_IGN) {
        kview_old_action.sa_handler(sig);
        return;
    }
    sigaction(SIGBUS, &kview_old_action, NULL);
    if (info->si_code <= 0)
        raise(sig); // sent, not a fault: it would not come again by itself
    errno = saved_errno;
}

static void kview_install(void) {
    kview_page_size = (uintptr_t)sysconf(_SC_PAGESIZE);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = kview_on_sigbus;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &kview_old_action);
}

int kview_add(void *view, uint64_t size, int fd, const char *display) {
    pthread_once(&kview_once, kview_install);
    int own_fd = -1;
    if (fd >= 0) {
        // Our own descriptor: the caller may close its block before it
        // unmaps the view, and the number could then name another file.
        own_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own_fd < 0) {
            kerr_sys("fcntl(F_DUPFD_CLOEXEC)", display, errno);
            return PLAT_ERROR;
        }
    }
    for (uint32_t i = 0; i < KVIEW_SLOTS; i++) {
        KviewSlot *s = &kview_slots[i];
        uint32_t expected = KVIEW_FREE;
        if (!s->use.compare_exchange_strong(expected, KVIEW_FILLING))
            continue;
        s->base.store((uintptr_t)view);
        s->size.store(size);
        s->fd.store(own_fd);
        s->broken.store(0);
        s->use.store(KVIEW_LIVE);
        return PLAT_OK;
    }
    if (own_fd >= 0)
        close(own_fd);
    kerr_set("mmap(%s): more than %u views are mapped", display, (unsigned)KVIEW_SLOTS);
    return PLAT_ERROR;
}

static KviewSlot *kview_live(const void *view) {
    if (view == NULL)
        return NULL;
    for (uint32_t i = 0; i < KVIEW_SLOTS; i++) {
        KviewSlot *s = &kview_slots[i];
        if (s->use.load() == KVIEW_LIVE && s->base.load() == (uintptr_t)view)
            return s;
    }
    return NULL;
}

void kview_remove(const void *view) {
    KviewSlot *s = kview_live(view);
    if (s == NULL)
        return;
    s->use.store(KVIEW_FILLING); // out of the handler's sight first
    int fd = s->fd.exchange(-1);
    if (fd >= 0)
        close(fd);
    s->base.store(0);
    s->size.store(0);
    s->use.store(KVIEW_FREE);
}

// Looks at the object's size now: a cut is then seen before anything
// touches the lost range.
static int kview_check(KviewSlot *s, int fd) {
    if (s == NULL)
        return 0;
    if (s->broken.load())
        return 1;
    int64_t size = kview_file_size(fd);
    if (size < 0 || (uint64_t)size >= s->size.load())
        return 0;
    kview_cut(s, kview_lost_from(s, size));
    return 1;
}

int kview_broken(const void *view) {
    KviewSlot *s = kview_live(view);
    return s ? kview_check(s, s->fd.load()) : 0;
}

int kview_broken_fd(const void *view, int fd) {
    return kview_check(kview_live(view), fd);
}

uint32_t plat_broken_views(void) {
    return kview_broken_count.load();
}
