// zendral-check -j: processes through posix_spawn (check_process.h).
#include "check/run/check_process.h"
#include "check/run/check_process_watch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

// Process groups of the servers started and not yet stopped, for
// check_proc_terminate_all. Set under CheckProcLock; read by the signal
// handler.
#define CHECK_PROC_SLOTS 1024u
static volatile pid_t CheckProcGroups[CHECK_PROC_SLOTS];
static pthread_mutex_t CheckProcLock = PTHREAD_MUTEX_INITIALIZER;

static void check_proc_remember(pid_t group, pid_t old) {
    pthread_mutex_lock(&CheckProcLock);
    for (uint32_t i = 0; i < CHECK_PROC_SLOTS; i++)
        if (CheckProcGroups[i] == old) {
            CheckProcGroups[i] = group;
            break;
        }
    pthread_mutex_unlock(&CheckProcLock);
}

void check_proc_terminate_all(void) {
    for (uint32_t i = 0; i < CHECK_PROC_SLOTS; i++) {
        const pid_t group = CheckProcGroups[i];
        if (group > 0)
            kill(-group, SIGTERM);
    }
}

// environ with KOBJ_SESSION replaced. NULL when memory runs out.
static char **check_proc_env(const char *session, char *entry, size_t entry_size) {
    size_t n = 0;
    while (environ[n])
        n++;
    char **env = (char **)calloc(n + 2, sizeof *env);
    if (!env)
        return NULL;
    size_t k = 0;
    for (size_t i = 0; i < n; i++)
        if (strncmp(environ[i], "KOBJ_SESSION=", 13) != 0)
            env[k++] = environ[i];
    snprintf(entry, entry_size, "KOBJ_SESSION=%s", session);
    env[k] = entry;
    return env;
}

// The file actions: stdin/stdout pipes or files, stderr appended to a file.
static int check_proc_actions(posix_spawn_file_actions_t *fa, int piped, const int in[2],
                              const int out[2], const char *out_path, const char *err_path) {
    int rc = posix_spawn_file_actions_init(fa);
    if (piped) {
        rc = rc ? rc : posix_spawn_file_actions_adddup2(fa, in[0], 0);
        rc = rc ? rc : posix_spawn_file_actions_adddup2(fa, out[1], 1);
        rc = rc ? rc : posix_spawn_file_actions_addclose(fa, in[1]);
        rc = rc ? rc : posix_spawn_file_actions_addclose(fa, out[0]);
    } else {
        rc = rc ? rc : posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
        rc = rc ? rc
                : posix_spawn_file_actions_addopen(fa, 1, out_path ? out_path : "/dev/null",
                                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    rc = rc ? rc
            : posix_spawn_file_actions_addopen(fa, 2, err_path ? err_path : "/dev/null",
                                               O_WRONLY | O_CREAT | O_APPEND, 0600);
    return rc;
}

static void check_proc_close_pair(int fds[2]) {
    for (int i = 0; i < 2; i++)
        if (fds[i] >= 0)
            close(fds[i]);
}

int check_proc_start(char *const argv[], const char *session, int piped, const char *out_path,
                     const char *err_path, CheckProc *p, char *why, size_t why_size) {
    memset(p, 0, sizeof *p);
    p->from = -1;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (piped && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) {
        snprintf(why, why_size, "pipe2: %s", strerror(errno));
        check_proc_close_pair(in);
        check_proc_close_pair(out);
        return -1;
    }
    char entry[64];
    char **env = check_proc_env(session, entry, sizeof entry);
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0); // a group of its own: Ctrl-C is ours to pass on
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    int rc = env ? check_proc_actions(&fa, piped, in, out, out_path, err_path) : ENOMEM;
    pid_t pid = 0;
    rc = rc ? rc : posix_spawnp(&pid, argv[0], &fa, &attr, argv, env);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    free(env);
    if (piped) {
        close(in[0]);
        close(out[1]);
    }
    if (rc != 0) {
        snprintf(why, why_size, "posix_spawnp(%.200s): %s", argv[0], strerror(rc));
        if (piped) {
            close(in[1]);
            close(out[0]);
        }
        return -1;
    }
    if (!piped)
        check_proc_remember(pid, 0); // a server: Ctrl-C stops it
    check_proc_watch_add(pid, piped ? NULL : session);
    p->pid = pid;
    p->group = pid;
    p->from = -1;
    if (piped) {
        p->to = fdopen(in[1], "w");
        p->from = out[0];
        if (p->to)
            setvbuf(p->to, NULL, _IOLBF, BUFSIZ);
    }
    return 0;
}

static uint64_t check_proc_now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static int check_proc_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int check_proc_ended(CheckProc *p) {
    if (p->pid <= 0)
        return 1;
    int status = 0;
    const pid_t r = waitpid((pid_t)p->pid, &status, WNOHANG);
    if (r != (pid_t)p->pid)
        return 0;
    p->exit_code = check_proc_status(status);
    p->pid = 0;
    return 1;
}

// Waits up to `ms` for the process to end. 1 when it did.
static int check_proc_wait(CheckProc *p, uint32_t ms) {
    for (uint32_t waited = 0;; waited += 5) {
        if (check_proc_ended(p))
            return 1;
        if (waited >= ms)
            return 0;
        const struct timespec step = {0, 5 * 1000000L};
        nanosleep(&step, NULL);
    }
}

// 1 once nothing of the process's group is left (its leader reaped).
static int check_proc_group_gone(CheckProc *p) {
    check_proc_ended(p);
    return p->pid == 0 && (p->group <= 0 || (kill(-(pid_t)p->group, 0) != 0 && errno == ESRCH));
}

// Waits up to `ms` until nothing of the group is left. 1 when so.
static int check_proc_group_wait(CheckProc *p, uint32_t ms) {
    for (uint32_t waited = 0;; waited += 5) {
        if (check_proc_group_gone(p))
            return 1;
        if (waited >= ms)
            return 0;
        const struct timespec step = {0, 5 * 1000000L};
        nanosleep(&step, NULL);
    }
}

// Sends `signal_number` to the whole group; a stopped member is continued
// so that it can act on it.
static void check_proc_signal(CheckProc *p, int signal_number) {
    if (p->group <= 0)
        return;
    kill(-(pid_t)p->group, signal_number);
    if (signal_number != SIGKILL)
        kill(-(pid_t)p->group, SIGCONT);
}

// Nothing of the process is left: it leaves the lists and its pipes close.
static void check_proc_forget(CheckProc *p) {
    if (p->group > 0) {
        check_proc_remember(0, (pid_t)p->group);
        check_proc_watch_remove((pid_t)p->group);
    }
    p->group = 0;
    if (p->to)
        fclose(p->to);
    p->to = NULL;
    if (p->from >= 0)
        close((int)p->from);
    p->from = -1;
    p->ahead_len = 0;
}

void check_proc_stop(CheckProc *p) {
    const int piped = p->to != NULL;
    if (p->to)
        fclose(p->to);
    p->to = NULL;
    // A worker ends by itself at the end of its input, letting go of its
    // server's objects; killed, it would leave them behind.
    if (piped && p->pid > 0)
        check_proc_wait(p, CHECK_PROC_STOP_MS);
    // A wrapper script's server is in its group: it gets the signal too,
    // also when the script has ended already or ignores SIGTERM.
    if (!check_proc_group_gone(p)) {
        check_proc_signal(p, SIGTERM);
        if (!check_proc_group_wait(p, CHECK_PROC_STOP_MS)) {
            check_proc_signal(p, SIGKILL);
            check_proc_group_wait(p, CHECK_PROC_STOP_MS);
        }
    }
    check_proc_forget(p);
}

void check_proc_kill(CheckProc *p) {
    if (!check_proc_group_gone(p)) {
        check_proc_signal(p, SIGKILL);
        check_proc_group_wait(p, CHECK_PROC_STOP_MS);
    }
    check_proc_forget(p);
}

void check_proc_lower(CheckProc *p, int nice) {
    if (p->group <= 0)
        return;
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    if (own == -1 && errno != 0)
        return;
    const int target = own + nice < 19 ? own + nice : 19;
    // The group's highest priority (its least niceness): a group that runs
    // as low already is left alone, so that this never raises one.
    errno = 0;
    const int least = getpriority(PRIO_PGRP, (id_t)p->group);
    if ((least == -1 && errno != 0) || least >= target)
        return;
    setpriority(PRIO_PGRP, (id_t)p->group, target); // ESRCH: it ended meanwhile
}

// Hands out a line (or a full buffer) from what was read ahead. 1 when one
// is there.
static int check_proc_take_line(CheckProc *p, char *line, size_t size, int at_end) {
    const char *nl = (const char *)memchr(p->ahead, '\n', p->ahead_len);
    size_t n = nl ? (size_t)(nl - p->ahead) + 1 : p->ahead_len;
    if (!nl && !at_end && n < size - 1 && n < sizeof p->ahead)
        return 0;
    if (n == 0)
        return 0;
    n = n < size - 1 ? n : size - 1;
    memcpy(line, p->ahead, n);
    line[n] = '\0';
    memmove(p->ahead, p->ahead + n, p->ahead_len - n);
    p->ahead_len -= n;
    return 1;
}

int check_proc_read_line(CheckProc *p, char *line, size_t size, uint32_t wait_ms) {
    const uint64_t until = check_proc_now_ms() + wait_ms;
    for (;;) {
        if (check_proc_take_line(p, line, size, 0))
            return 1;
        const uint64_t now = check_proc_now_ms();
        if (p->from < 0 || now >= until)
            return p->from < 0 ? check_proc_take_line(p, line, size, 1) : -1;
        struct pollfd pfd = {(int)p->from, POLLIN, 0};
        const int ready = poll(&pfd, 1, (int)(until - now));
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        const ssize_t got =
            read((int)p->from, p->ahead + p->ahead_len, sizeof p->ahead - p->ahead_len);
        if (got > 0) {
            p->ahead_len += (size_t)got;
        } else if (got == 0 || errno != EINTR) {
            close((int)p->from); // its end: what is left goes out as the last line
            p->from = -1;
            return check_proc_take_line(p, line, size, 1);
        }
    }
}

int check_proc_temp_dir(char *out, size_t size, char *why, size_t why_size) {
    const char *base = getenv("TMPDIR");
    snprintf(out, size, "%s/zendral-check-XXXXXX", base && *base ? base : "/tmp");
    if (mkdtemp(out) == NULL) {
        snprintf(why, why_size, "mkdtemp(%.200s): %s", out, strerror(errno));
        return -1;
    }
    return 0;
}

void check_proc_remove_dir(const char *dir) {
    DIR *d = opendir(dir);
    if (d) {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            char path[4200];
            snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
            unlink(path);
        }
        closedir(d);
    }
    rmdir(dir);
}

int check_proc_self(char *out, size_t size) {
    const ssize_t n = readlink("/proc/self/exe", out, size - 1);
    if (n <= 0)
        return -1;
    out[n] = '\0';
    return 0;
}

// 1 once SIGINT, SIGTERM or SIGHUP came. Set by the handler.
static volatile sig_atomic_t CheckProcInterrupted;

static void check_proc_on_signal(int signal_number) {
    CheckProcInterrupted = signal_number;
    check_proc_terminate_all();
}

void check_proc_catch_interrupt(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = check_proc_on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    signal(SIGPIPE, SIG_IGN); // a worker that died is seen on its pipe, not by a signal
}

int check_proc_interrupted(void) {
    return CheckProcInterrupted != 0;
}
