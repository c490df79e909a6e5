// A second process for the cross-process kernel-object tests.
//   kernel_peer set NAME              opens the auto-reset event NAME, sets it
//   kernel_peer set-after NAME MS     the same after MS milliseconds
//   kernel_peer hold-event NAME MANUAL SET   creates or opens the event, then
//   kernel_peer hold-block NAME SIZE         holds it until stdin ends
//   kernel_peer churn NAME COUNT     opens and closes the event COUNT times,
//                                    checking each time that what it holds is
//                                    still the object of that name
//   kernel_peer exit-holding NAME    creates the event NAME and the block
//                                    NAME.blk and exits without closing them
// hold-* write "existed=<0|1>\n" to stdout once they hold the object. Exit
// status 0, or 1 with the failure on stderr.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "platform/kernel.h"

#ifdef ZENDRAL_SANITIZED
// exit-holding leaves its handles open on purpose.
extern "C" const char *__asan_default_options() {
    return "detect_leaks=0";
}
#endif

static int fail(const char *what) {
    fprintf(stderr, "kernel_peer: %s: %s\n", what, plat_last_error());
    return 1;
}

// Blocks until the parent closes our stdin (or dies).
static void hold_until_released(int existed) {
    printf("existed=%d\n", existed);
    fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
}

#ifdef _WIN32
// Windows objects are not files: none can be held once it is gone.
static int holds_removed(const char *path) {
    (void)path;
    return 0;
}
#else
// 1 when one of our descriptors still refers to `path` after it was removed
// (the kernel then shows the link as "<path> (deleted)").
static int holds_removed(const char *path) {
    DIR *d = opendir("/proc/self/fd");
    if (d == NULL)
        return 0;
    int found = 0;
    char want[600];
    snprintf(want, sizeof want, "%s (deleted)", path);
    while (struct dirent *e = readdir(d)) {
        char link[300], target[600];
        snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            found |= strcmp(target, want) == 0;
        }
    }
    closedir(d);
    return found;
}
#endif

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    const char *cmd = argv[1];
    const char *name = argv[2];
    if (strcmp(cmd, "set") == 0 || (strcmp(cmd, "set-after") == 0 && argc == 4)) {
        PlatHandle e = plat_event_create(name, 0, 0, NULL);
        if (e == PLAT_NO_HANDLE)
            return fail("plat_event_create");
        if (argc == 4)
            plat_sleep_ms((uint32_t)atoi(argv[3]));
        if (plat_event_set(e) != PLAT_OK)
            return fail("plat_event_set");
        plat_close(e);
        return 0;
    }
    if (strcmp(cmd, "hold-event") == 0 && argc == 5) {
        int existed = -1;
        PlatHandle e = plat_event_create(name, atoi(argv[3]), atoi(argv[4]), &existed);
        if (e == PLAT_NO_HANDLE)
            return fail("plat_event_create");
        hold_until_released(existed);
        plat_close(e);
        return 0;
    }
    if (strcmp(cmd, "hold-block") == 0 && argc == 4) {
        int existed = -1;
        uint64_t size = strtoull(argv[3], NULL, 10);
        PlatBlock *b = plat_block_create(name, size, &existed);
        if (b == NULL)
            return fail("plat_block_create");
        // Mark the block so the parent can see it shares our bytes.
        unsigned char *view = (unsigned char *)plat_block_map(b, size);
        if (view == NULL)
            return fail("plat_block_map");
        view[0] = 0xA5;
        hold_until_released(existed);
        plat_block_unmap(view, size);
        plat_block_close(b);
        return 0;
    }
    if (strcmp(cmd, "hold-mark") == 0) {
        uint32_t holder = 0;
        PlatMark *m = plat_mark_take(name, &holder);
        if (m == NULL)
            return fail("plat_mark_take");
        hold_until_released(0);
        plat_mark_release(m);
        return 0;
    }
    if (strcmp(cmd, "exit-holding") == 0) {
        std::string bname = std::string(name) + ".blk";
        if (plat_event_create(name, 0, 0, NULL) == PLAT_NO_HANDLE)
            return fail("plat_event_create");
        // Kept reachable, so that the leak check at exit does not count the
        // block this case leaves open on purpose.
        static PlatBlock *volatile held;
        held = plat_block_create(bname.c_str(), 4096, NULL);
        if (held == NULL)
            return fail("plat_block_create");
        exit(0);
    }
    if (strcmp(cmd, "churn") == 0 && argc == 4) {
#ifdef _WIN32
        const char *path = name;
#else
        const char *session = getenv("KOBJ_SESSION");
        char path[512];
        snprintf(path, sizeof path, "/dev/shm/kobj.%u.%s.%s", (unsigned)geteuid(),
                 session ? session : "0", name);
#endif
        long count = atol(argv[3]);
        for (long i = 0; i < count; i++) {
            PlatHandle e = plat_event_create(name, 1, 0, NULL);
            if (e == PLAT_NO_HANDLE)
                return fail("plat_event_create");
            if (holds_removed(path)) {
                fprintf(stderr, "kernel_peer: holding a removed %s after %ld rounds\n", name, i);
                return 1;
            }
            plat_event_set(e);
            plat_close(e);
        }
        return 0;
    }
    return 2;
}
