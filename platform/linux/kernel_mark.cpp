// Presence marks on Linux: an open-file-description lock on byte 0 of a
// small file under /dev/shm, beside the named objects. The kernel drops the
// lock when the last descriptor of the holder goes, at the latest when the
// process ends. The file holds the holder's process id as decimal text.
//
// A mark let go of is unlinked while still locked; a taker that opened the
// old file meanwhile finds, after its lock succeeded, that the name now
// leads elsewhere (or nowhere) and tries again, so two live holders never
// see the same name as theirs.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

// Tries of plat_mark_take when the name is replaced under it.
#define KMARK_TAKE_TRIES 20
// Room for the id's text.
#define KMARK_PID_TEXT 16

struct PlatMark {
    int fd;                    // holds the write lock on byte 0
    char path[KNAME_PATH_MAX]; // for unlink
    PlatMark *next;            // marks this process holds
};

// Marks this process holds; guarded by kmark_list_lock, any thread.
static pthread_mutex_t kmark_list_lock = PTHREAD_MUTEX_INITIALIZER;
static PlatMark *kmark_list;
static pthread_once_t kmark_exit_once = PTHREAD_ONCE_INIT;

// One OFD lock operation or test on byte 0, without blocking.
static int kmark_lock(int fd, int cmd, struct flock *fl, short type) {
    memset(fl, 0, sizeof *fl);
    fl->l_type = type;
    fl->l_whence = SEEK_SET;
    fl->l_start = 0;
    fl->l_len = 1;
    fl->l_pid = 0; // required for OFD locks
    return fcntl(fd, cmd, fl);
}

// Refuses what is not a plain, owner-only file of this user.
static int kmark_check(int fd, const char *path, struct stat *st) {
    if (fstat(fd, st) != 0) {
        kerr_sys("fstat", path, errno);
        return PLAT_ERROR;
    }
    if (!S_ISREG(st->st_mode) || st->st_uid != geteuid() || (st->st_mode & 077) != 0) {
        kerr_set("open(%s): refused, not an owner-only regular file of uid %u", path,
                 (unsigned)geteuid());
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

// The id written in the file; 0 when there is none (yet) or it is no number.
static uint32_t kmark_read_pid(int fd) {
    char text[KMARK_PID_TEXT];
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char *end = NULL;
    unsigned long v = strtoul(text, &end, 10);
    return end != text && v <= 0xFFFFFFFFul ? (uint32_t)v : 0;
}

static void kmark_path(const char *name, char *path) {
    char shm[KNAME_PATH_MAX];
    if (kname_resolve(name, shm, sizeof shm, path, KNAME_PATH_MAX) != PLAT_OK)
        path[0] = '\0';
}

// 1 when `path` still names the file behind fd.
static int kmark_same(int fd, const char *path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_ino == b.st_ino &&
           a.st_dev == b.st_dev;
}

static void kmark_forget(PlatMark *mark) {
    pthread_mutex_lock(&kmark_list_lock);
    for (PlatMark **p = &kmark_list; *p != NULL; p = &(*p)->next) {
        if (*p == mark) {
            *p = mark->next;
            break;
        }
    }
    pthread_mutex_unlock(&kmark_list_lock);
}

// Unlinks while the lock still stands, then closes (which drops it).
static void kmark_drop(PlatMark *mark) {
    if (kmark_same(mark->fd, mark->path))
        unlink(mark->path);
    close(mark->fd);
    free(mark);
}

static void kmark_release_all_at_exit(void) {
    for (;;) {
        pthread_mutex_lock(&kmark_list_lock);
        PlatMark *m = kmark_list;
        if (m != NULL)
            kmark_list = m->next;
        pthread_mutex_unlock(&kmark_list_lock);
        if (m == NULL)
            return;
        kmark_drop(m);
    }
}

static void kmark_register_exit(void) {
    atexit(kmark_release_all_at_exit);
}

// One try: -1 failed (message set, *holder set when held), 0 the name moved
// under us (try again), 1 taken (fd locked, id written).
static int kmark_try(const char *path, int *fd_out, uint32_t *holder) {
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        kerr_sys("open", path, errno);
        return -1;
    }
    struct stat st;
    struct flock fl;
    if (kmark_check(fd, path, &st) != PLAT_OK) {
        close(fd);
        return -1;
    }
    if (kmark_lock(fd, F_OFD_SETLK, &fl, F_WRLCK) != 0) {
        int err = errno;
        if (err == EAGAIN || err == EACCES) {
            *holder = kmark_read_pid(fd);
            kerr_set("lock(%s): held by process %u", path, (unsigned)*holder);
        } else {
            kerr_sys("fcntl(F_OFD_SETLK)", path, err);
        }
        close(fd);
        return -1;
    }
    if (!kmark_same(fd, path)) {
        close(fd);
        return 0;
    }
    char text[KMARK_PID_TEXT];
    int len = snprintf(text, sizeof text, "%u\n", (unsigned)getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, (size_t)len, 0) != len) {
        kerr_sys("write", path, errno);
        close(fd);
        return -1;
    }
    *fd_out = fd;
    return 1;
}

PlatMark *plat_mark_take(const char *name, uint32_t *holder_pid) {
    *holder_pid = 0;
    char path[KNAME_PATH_MAX];
    kmark_path(name, path);
    if (path[0] == '\0')
        return NULL;
    int fd = -1;
    for (int i = 0; i < KMARK_TAKE_TRIES; i++) {
        int r = kmark_try(path, &fd, holder_pid);
        if (r < 0)
            return NULL;
        if (r == 1)
            break;
    }
    if (fd < 0) {
        kerr_set("lock(%s): the file kept being replaced", path);
        return NULL;
    }
    PlatMark *mark = (PlatMark *)calloc(1, sizeof *mark);
    if (mark == NULL) {
        kerr_set("plat_mark_take(%s): out of memory", path);
        unlink(path);
        close(fd);
        return NULL;
    }
    mark->fd = fd;
    snprintf(mark->path, sizeof mark->path, "%s", path);
    pthread_once(&kmark_exit_once, kmark_register_exit);
    pthread_mutex_lock(&kmark_list_lock);
    mark->next = kmark_list;
    kmark_list = mark;
    pthread_mutex_unlock(&kmark_list_lock);
    return mark;
}

void plat_mark_release(PlatMark *mark) {
    if (mark == NULL)
        return;
    kmark_forget(mark);
    kmark_drop(mark);
}

int plat_mark_query(const char *name, uint32_t *holder_pid) {
    *holder_pid = 0;
    char path[KNAME_PATH_MAX];
    kmark_path(name, path);
    if (path[0] == '\0')
        return PLAT_ERROR;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return PLAT_MARK_FREE;
        kerr_sys("open", path, errno);
        return PLAT_ERROR;
    }
    struct stat st;
    struct flock fl;
    int result = kmark_check(fd, path, &st);
    if (result == PLAT_OK) {
        // A write lock is what the holder has; the test asks whether one
        // could be taken, without taking it.
        if (kmark_lock(fd, F_OFD_GETLK, &fl, F_WRLCK) != 0) {
            kerr_sys("fcntl(F_OFD_GETLK)", path, errno);
            result = PLAT_ERROR;
        } else if (fl.l_type == F_UNLCK) {
            result = PLAT_MARK_FREE;
        } else {
            *holder_pid = kmark_read_pid(fd);
            result = PLAT_MARK_HELD;
        }
    }
    close(fd);
    return result;
}
