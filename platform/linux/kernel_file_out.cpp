// File output on Linux: links followed to the file they name, the
// temporary made with O_EXCL beside it, rename(2) at the end, and the
// temporaries removed on SIGINT, SIGTERM and SIGHUP.
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

// Links followed at most, as the kernel's own limit for a path.
#define KFILE_MAX_LINKS 40
// Names tried for a temporary before giving up (each taken by another file).
#define KFILE_CREATE_TRIES 100

// What `st` is, for a refusal: "a directory", "a FIFO", ...
static const char *kfile_kind(const struct stat *st) {
    return S_ISDIR(st->st_mode)                             ? "a directory"
           : S_ISFIFO(st->st_mode)                          ? "a FIFO"
           : S_ISSOCK(st->st_mode)                          ? "a socket"
           : (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode)) ? "a device"
                                                            : "of another kind";
}

// Where the last component of `path` starts.
static size_t kfile_base_at(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? (size_t)(slash - path) + 1 : 0;
}

// The path a link at `path` names: its text, or that text after the link's
// folder when it is relative. malloc'd, or NULL with the message set.
static char *kfile_follow(const char *path, const struct stat *st) {
    size_t cap = st->st_size > 0 ? (size_t)st->st_size + 1 : PATH_MAX;
    char *text = (char *)malloc(cap);
    ssize_t n = text ? readlink(path, text, cap) : -1;
    if (n < 0 || (size_t)n >= cap) {
        kerr_sys("readlink", path, n < 0 ? errno : ENAMETOOLONG);
        free(text);
        return NULL;
    }
    const size_t dir = text[0] == '/' ? 0 : kfile_base_at(path);
    char *next = (char *)malloc(dir + (size_t)n + 1);
    if (next) {
        memcpy(next, path, dir);
        memcpy(next + dir, text, (size_t)n);
        next[dir + (size_t)n] = '\0';
    } else {
        kerr_set("malloc: out of memory for the name %s names", path);
    }
    free(text);
    return next;
}

int kfile_out_target(const char *path, KfileTarget *t) {
    const size_t n = strlen(path);
    if (path[n - 1] == '/') {
        kerr_set("refused: %s names a directory, not a file", path);
        return PLAT_ERROR;
    }
    char *at = strdup(path);
    if (at == NULL) {
        kerr_set("malloc: out of memory for the name %s", path);
        return PLAT_ERROR;
    }
    for (int links = 0; at != NULL; links++) {
        struct stat st;
        if (lstat(at, &st) != 0) {
            if (errno == ENOENT) { // missing: created at the commit
                t->path = at;
                t->base_at = kfile_base_at(at);
                return PLAT_OK;
            }
            kerr_sys("lstat", at, errno);
            break;
        }
        if (S_ISREG(st.st_mode)) {
            t->path = at;
            t->base_at = kfile_base_at(at);
            t->exists = 1;
            t->mode = (uint32_t)(st.st_mode & 07777);
            t->uid = (uint32_t)st.st_uid;
            t->gid = (uint32_t)st.st_gid;
            return PLAT_OK;
        }
        if (!S_ISLNK(st.st_mode)) {
            kerr_set("refused: %s is %s, not a regular file", at, kfile_kind(&st));
            break;
        }
        if (links == KFILE_MAX_LINKS) {
            kerr_sys("open", path, ELOOP);
            break;
        }
        char *next = kfile_follow(at, &st);
        free(at);
        at = next;
    }
    free(at); // a failed kfile_follow() said why
    return PLAT_ERROR;
}

FILE *kfile_out_create(const KfileTarget *t, char **temp) {
    int fd = -1;
    char *name = NULL;
    for (int tries = 0; fd < 0 && tries < KFILE_CREATE_TRIES; tries++) {
        free(name);
        name = kfile_temp_name(t->path, t->base_at);
        if (name == NULL) {
            kerr_set("malloc: out of memory for a name beside %s", t->path);
            return NULL;
        }
        // The umask and the folder's default ACL apply to the new file.
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        kerr_sys("open", t->path, errno); // the name the user gave, not the temporary's
        free(name);
        return NULL;
    }
    if (t->exists) {
        // The owner first: a change of owner clears the set-id bits.
        if (geteuid() == 0 && fchown(fd, (uid_t)t->uid, (gid_t)t->gid) != 0) {
            // kept as root: the file is still written
        }
        if (fchmod(fd, (mode_t)t->mode) != 0) {
            // a file system without modes: the file is still written
        }
    }
    FILE *f = fdopen(fd, "wb");
    if (f == NULL) {
        kerr_sys("fdopen", name, errno);
        close(fd);
        unlink(name);
        free(name);
        return NULL;
    }
    *temp = name;
    return f;
}

int kfile_out_rename(const char *temp, const char *target) {
    // What came in the target's place since it was opened: a link is
    // replaced (not followed), anything but a file or a link is refused.
    struct stat st;
    if (lstat(target, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        kerr_set("refused: %s is %s now, not a regular file", target, kfile_kind(&st));
        return PLAT_ERROR;
    }
    if (rename(temp, target) != 0) {
        kerr_sys("rename", target, errno);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

void kfile_out_remove(const char *temp) {
    unlink(temp);
}

// The signals that end a run the user stopped.
static const int kfile_end_signals[] = {SIGINT, SIGTERM, SIGHUP};
// 1 once the handlers are set up; any thread.
static std::atomic<int> kfile_ends_caught;

static void kfile_on_end(int signal_number) {
    kfile_out_remove_open();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void kfile_out_catch_ends(void) {
    if (kfile_ends_caught.exchange(1))
        return;
    for (int s : kfile_end_signals) {
        struct sigaction old;
        if (sigaction(s, NULL, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
            old.sa_handler != SIG_DFL)
            continue; // the program's own handler, or ignored: left as it is
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = kfile_on_end;
        sigemptyset(&sa.sa_mask);
        sigaction(s, &sa, NULL);
    }
}

int plat_dir_out_check(const char *dir, int make) {
    if (dir == NULL || dir[0] == '\0') {
        kerr_set("mkdir(): no folder name");
        return PLAT_ERROR;
    }
    struct stat st;
    if (stat(dir, &st) != 0 && errno == ENOENT && make && mkdir(dir, 0777) != 0 &&
        errno != EEXIST) {
        kerr_sys("mkdir", dir, errno);
        return PLAT_ERROR;
    }
    if (stat(dir, &st) != 0) {
        kerr_sys("stat", dir, errno);
        return PLAT_ERROR;
    }
    if (!S_ISDIR(st.st_mode)) {
        kerr_set("refused: %s is %s, not a directory", dir,
                 S_ISREG(st.st_mode) ? "a file" : kfile_kind(&st));
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

FILE *plat_stdout_take(void) {
    if (kfile_stdout_claim() != PLAT_OK)
        return NULL;
    fflush(stdout);
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        kerr_sys(fd < 0 ? "dup" : "dup2", "standard output", errno);
        if (fd >= 0)
            close(fd);
        return NULL;
    }
    FILE *f = fdopen(fd, "wb");
    if (f == NULL) {
        kerr_sys("fdopen", "standard output", errno);
        dup2(fd, STDOUT_FILENO); // back as it was
        close(fd);
    }
    return f;
}
