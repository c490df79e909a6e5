// Named objects as files under /dev/shm with the lifetime of the desktop
// kernel's named objects, kept with open-file-description (OFD) byte locks:
//   byte 0  holder lock: every holder keeps a shared lock for as long as it
//           holds the object; an exclusive lock that succeeds proves that no
//           live holder is left (the kernel drops the locks of dead processes).
//   byte 1  guard: exclusive, held briefly around create-or-open and close,
//           so that "am I first / am I last" and the follow-up (initialise,
//           unlink) happen as one step.
// The guard is only ever tried, never waited on in the kernel, so a hostile
// holder cannot hang us: after KSHM_GUARD_TRIES tries create-or-open fails,
// and after KSHM_CLOSE_GUARD_TRIES a close lets go without removing the name.
//
// As the desktop kernel closes a process's handles when it exits, objects
// still open at exit() are closed then, so that a normal exit never leaves
// files behind (a killed process does; they count as absent, see kshm_open).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

#define KSHM_LOCK_HOLDER 0
#define KSHM_LOCK_GUARD 1
#define KSHM_GUARD_TRIES 2000 // one try per 1 ms: gives up after about 2 s
// Closing tries for a shorter while and then just lets go: a peer that keeps
// every guard must not hold up a process's exit by 2 s per object.
#define KSHM_CLOSE_GUARD_TRIES 200
#define KSHM_OPEN_RETRIES 100 // create/unlink races before giving up

// One OFD lock operation on one byte without blocking. 0, or -1 with errno.
static int kshm_lock(int fd, short type, off_t byte) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    fl.l_pid = 0; // required for OFD locks
    return fcntl(fd, F_OFD_SETLK, &fl);
}

// Named objects this process holds; guarded by kshm_list_lock, any thread.
static pthread_mutex_t kshm_list_lock = PTHREAD_MUTEX_INITIALIZER;
static KshmFile *kshm_list;
static pthread_once_t kshm_exit_once = PTHREAD_ONCE_INIT;

static void kshm_release(int fd, const char *path);

// Closes whatever is still open at exit(), as if each holder had closed it.
static void kshm_close_all_at_exit(void) {
    for (;;) {
        pthread_mutex_lock(&kshm_list_lock);
        KshmFile *f = kshm_list;
        int fd = -1, mine = 0;
        char path[KNAME_PATH_MAX];
        if (f != NULL) {
            kshm_list = f->next;
            if (kshm_list)
                kshm_list->prev = NULL;
            f->prev = f->next = NULL;
            fd = f->fd;
            mine = f->owner_pid == (int)getpid();
            f->fd = -1; // a later kshm_close of it does nothing
            memcpy(path, f->path, sizeof path);
        }
        pthread_mutex_unlock(&kshm_list_lock);
        if (f == NULL)
            return;
        if (mine)
            kshm_release(fd, path);
        else
            close(fd);
    }
}

// fork() must not copy the list lock while another thread holds it: the
// child's exit would wait for it forever.
static void kshm_fork_prepare(void) {
    pthread_mutex_lock(&kshm_list_lock);
}

static void kshm_fork_done(void) {
    pthread_mutex_unlock(&kshm_list_lock);
}

static void kshm_register_exit(void) {
    atexit(kshm_close_all_at_exit);
    pthread_atfork(kshm_fork_prepare, kshm_fork_done, kshm_fork_done);
}

static void kshm_list_add(KshmFile *f) {
    pthread_once(&kshm_exit_once, kshm_register_exit);
    pthread_mutex_lock(&kshm_list_lock);
    f->prev = NULL;
    f->next = kshm_list;
    if (kshm_list)
        kshm_list->prev = f;
    kshm_list = f;
    pthread_mutex_unlock(&kshm_list_lock);
}

static int kshm_guard_take(int fd, int tries) {
    for (int i = 0; i < tries; i++) {
        if (kshm_lock(fd, F_WRLCK, KSHM_LOCK_GUARD) == 0)
            return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return -1;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, NULL);
    }
    errno = ETIMEDOUT;
    return -1;
}

static void kshm_guard_drop(int fd) {
    kshm_lock(fd, F_UNLCK, KSHM_LOCK_GUARD);
}

// Removes the name only if it still refers to the object behind fd (a fresh
// object of the same name may have replaced it).
static void kshm_unlink_if_same(int fd, const char *path) {
    struct stat mine, named;
    if (fstat(fd, &mine) == 0 && stat(path, &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
        unlink(path);
}

// Refuses objects that are not plain, owner-only files of this user.
static int kshm_check_owner(int fd, const char *display, struct stat *st) {
    if (fstat(fd, st) != 0) {
        kerr_sys("fstat", display, errno);
        return PLAT_ERROR;
    }
    if (!S_ISREG(st->st_mode)) {
        kerr_set("open(%s): refused, the object is not a regular shared-memory object", display);
        return PLAT_ERROR;
    }
    if (st->st_uid != geteuid()) {
        kerr_set("open(%s): refused, the object belongs to uid %u, not to uid %u", display,
                 (unsigned)st->st_uid, (unsigned)geteuid());
        return PLAT_ERROR;
    }
    if ((st->st_mode & 077) != 0) {
        kerr_set("open(%s): refused, the object has mode %04o; only owner-only (0600) objects "
                 "are used",
                 display, (unsigned)(st->st_mode & 07777));
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

// Opens the file behind the name, creating it owner-only when absent.
// The fd, or -1 with the message set.
static int kshm_open_fd(const char *path, const char *display) {
    for (int i = 0; i < KSHM_OPEN_RETRIES; i++) {
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The umask may only have narrowed 0600; put back the exact mode.
            if (fchmod(fd, 0600) != 0) {
                kerr_sys("fchmod", display, errno);
                close(fd);
                return -1;
            }
            return fd;
        }
        if (errno != EEXIST) {
            kerr_sys("open", display, errno);
            return -1;
        }
        fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno != ENOENT) { // ENOENT: removed in between; create it then
            kerr_sys("open", display, errno);
            return -1;
        }
    }
    kerr_set("open(%s): the object kept disappearing while being opened", display);
    return -1;
}

// With the guard and an exclusive holder lock: no live holder is left, so
// the object is new or was left behind by processes that died. Sizes it
// afresh (zero-filled), writes its initial contents and turns our lock into
// a holder's. On failure the half-made object is removed again.
static int kshm_make_fresh(int fd, uint64_t size, KshmInit init, void *ctx, const KshmFile *out) {
    const char *display = out->display;
    int result = PLAT_OK, err;
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, (off_t)size) != 0) {
        kerr_sys("ftruncate", display, errno);
        result = PLAT_ERROR;
    } else if (size != 0 && (err = posix_fallocate(fd, 0, (off_t)size)) != 0) {
        // Reserve the memory now: on a full /dev/shm a sparse object
        // would raise SIGBUS at the first touch of a missing page.
        kerr_sys("posix_fallocate", display, err);
        result = PLAT_ERROR;
    } else if (init != NULL && init(fd, ctx) != PLAT_OK) {
        result = PLAT_ERROR;
    } else if (kshm_lock(fd, F_RDLCK, KSHM_LOCK_HOLDER) != 0) {
        kerr_sys("lock holder", display, errno);
        result = PLAT_ERROR;
    }
    if (result != PLAT_OK) {
        // Nobody else holds it: do not leave a half-made object behind.
        kshm_unlink_if_same(fd, out->path);
    }
    return result;
}

// With the guard, after the exclusive holder lock was refused: a live
// holder exists. Joins the holders and lets `check` refuse an object of
// another kind.
static int kshm_join_existing(int fd, KshmCheck check, void *ctx, const char *display) {
    if (kshm_lock(fd, F_RDLCK, KSHM_LOCK_HOLDER) != 0) {
        kerr_sys("lock holder", display, errno);
        return PLAT_ERROR;
    }
    if (check != NULL && check(fd, display, ctx) != PLAT_OK)
        return PLAT_ERROR;
    return PLAT_OK;
}

// Opens the file, checks it is ours and takes the guard; with `create` 0 a
// missing file is not made. The fd, -1 with the message set, -2 when the
// last holder removed it meanwhile (try again), or -3 when it is missing.
static int kshm_open_guarded(const KshmFile *out, int create) {
    const char *display = out->display;
    int fd = create ? kshm_open_fd(out->path, display)
                    : open(out->path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && !create && errno == ENOENT)
        return -3;
    if (fd < 0 && !create)
        kerr_sys("open", display, errno);
    if (fd < 0)
        return -1;
    struct stat st;
    if (kshm_check_owner(fd, display, &st) != PLAT_OK) {
        close(fd); // never adopted, never removed: it is not ours
        return -1;
    }
    if (kshm_guard_take(fd, KSHM_GUARD_TRIES) != 0) {
        kerr_sys("lock guard", display, errno);
        close(fd);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        kerr_sys("fstat", display, errno);
        close(fd);
        return -1;
    }
    if (st.st_nlink == 0) {
        // The last holder removed it between our open and our guard.
        close(fd);
        return -2;
    }
    return fd;
}

// The end of an open: the guard goes, and on success `out` takes the
// descriptor and joins the process's list. PLAT_OK, or PLAT_ERROR (the
// descriptor closed, which drops our locks too).
static int kshm_opened(int fd, int result, KshmFile *out) {
    kshm_guard_drop(fd);
    if (result != PLAT_OK) {
        close(fd);
        return PLAT_ERROR;
    }
    out->fd = fd;
    out->owner_pid = (int)getpid();
    kshm_list_add(out);
    return PLAT_OK;
}

// The object's path and its name for messages, into `out`. PLAT_OK, or
// PLAT_ERROR with the message set.
static int kshm_name(const char *name, KshmFile *out) {
    char shm_name[KNAME_PATH_MAX];
    if (kname_resolve(name, shm_name, sizeof shm_name, out->path, sizeof out->path) != PLAT_OK)
        return PLAT_ERROR;
    snprintf(out->display, sizeof out->display, "%s", shm_name);
    return PLAT_OK;
}

int kshm_open(const char *name, uint64_t size, KshmInit init, KshmCheck check, void *ctx,
              KshmFile *out, int *existed) {
    if (kshm_name(name, out) != PLAT_OK)
        return PLAT_ERROR;
    const char *display = out->display;
    if (size > (uint64_t)INT64_MAX) {
        kerr_set("create(%s): size %llu is too large", display, (unsigned long long)size);
        return PLAT_ERROR;
    }
    for (int attempt = 0; attempt < KSHM_OPEN_RETRIES; attempt++) {
        int fd = kshm_open_guarded(out, 1);
        if (fd == -2)
            continue;
        if (fd < 0)
            return PLAT_ERROR;
        int result, fresh = 0;
        if (kshm_lock(fd, F_WRLCK, KSHM_LOCK_HOLDER) == 0) {
            fresh = 1;
            result = kshm_make_fresh(fd, size, init, ctx, out);
        } else if (errno == EAGAIN || errno == EACCES) {
            result = kshm_join_existing(fd, check, ctx, display);
        } else {
            kerr_sys("lock holder", display, errno);
            result = PLAT_ERROR;
        }
        if (kshm_opened(fd, result, out) != PLAT_OK)
            return PLAT_ERROR;
        if (existed)
            *existed = !fresh;
        return PLAT_OK;
    }
    kerr_set("open(%s): the object kept disappearing while being opened", display);
    return PLAT_ERROR;
}

int kshm_join(const char *name, KshmCheck check, void *ctx, KshmFile *out, int *missing) {
    *missing = 0;
    if (kshm_name(name, out) != PLAT_OK)
        return PLAT_ERROR;
    const char *display = out->display;
    int fd = kshm_open_guarded(out, 0);
    if (fd < 0) {
        *missing = fd == -2 || fd == -3;
        if (*missing)
            kerr_set("open(%s): no such object", display);
        return PLAT_ERROR;
    }
    int result;
    if (kshm_lock(fd, F_WRLCK, KSHM_LOCK_HOLDER) == 0) {
        // No live holder: a file left by processes that died (or not yet
        // made by its creator), which counts as absent. It stays as it is,
        // for its creator to make afresh; our lock goes before the guard, or
        // a creator that comes in between would take it for a holder's.
        kshm_lock(fd, F_UNLCK, KSHM_LOCK_HOLDER);
        *missing = 1;
        kerr_set("open(%s): no such object", display);
        result = PLAT_ERROR;
    } else if (errno == EAGAIN || errno == EACCES) {
        result = kshm_join_existing(fd, check, ctx, display);
    } else {
        kerr_sys("lock holder", display, errno);
        result = PLAT_ERROR;
    }
    return kshm_opened(fd, result, out);
}

// Drops our hold on the object behind fd; the last live holder unlinks path.
static void kshm_release(int fd, const char *path) {
    // Without the guard we cannot tell whether we are the last holder: the
    // name then stays, and once nobody holds the file it counts as absent.
    if (kshm_guard_take(fd, KSHM_CLOSE_GUARD_TRIES) == 0) {
        if (kshm_lock(fd, F_WRLCK, KSHM_LOCK_HOLDER) == 0) {
            // Last live holder: remove the name.
            kshm_unlink_if_same(fd, path);
        }
        kshm_guard_drop(fd);
    }
    close(fd); // drops the remaining locks
}

void kshm_close(KshmFile *file) {
    if (file == NULL)
        return;
    pthread_mutex_lock(&kshm_list_lock);
    int fd = file->fd;
    int mine = file->owner_pid == (int)getpid();
    if (fd >= 0) {
        if (file->prev)
            file->prev->next = file->next;
        else if (kshm_list == file)
            kshm_list = file->next;
        if (file->next)
            file->next->prev = file->prev;
        file->prev = file->next = NULL;
        file->fd = -1;
    }
    pthread_mutex_unlock(&kshm_list_lock);
    if (fd < 0)
        return;
    if (mine)
        kshm_release(fd, file->path);
    else
        close(fd); // inherited through fork: the lock is the parent's
}
