// zendral-check -j on Linux: the watcher. A child forked before the run's
// threads start, in a process group of its own (Ctrl-C and a signal to
// zendral-check's group pass it by), reading a pipe that only zendral-check
// writes: a line "+ GROUP SESSION" per process group started ("-" for a
// worker's session), "- GROUP" once nothing of it is left. When the pipe
// ends, zendral-check has ended: normally nothing is listed any more; after
// a kill -9 the watcher sends SIGTERM to every group still listed, gives
// them CHECK_WATCH_STOP_MS, sends SIGKILL to what is left, then removes
// what the servers left in their sessions (a killed server cannot), and
// ends.
#include "check/run/check_process.h"
#include "check/run/check_process_watch.h"

#include "platform/kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// How long the groups get after SIGTERM, then after SIGKILL, in ms.
#define CHECK_WATCH_STOP_MS 2000u
// Most groups listed at once (each job: a server and a worker).
#define CHECK_WATCH_SLOTS 1024u
// Longest line on the pipe: "+ GROUP SESSION\n".
#define CHECK_WATCH_LINE 64u

// The pipe's write end while a watcher runs, else -1; the watcher's pid.
// Set by the main thread before the job threads start and after they end;
// written to by any thread (each line one write(), shorter than PIPE_BUF).
static int CheckWatchFd = -1;
static pid_t CheckWatchPid;

// The watcher's list, in the watcher's process only.
typedef struct CheckWatchGroup {
    pid_t group; // 0: a free slot
    char session[40];
} CheckWatchGroup;

static void check_watch_send(const char *line) {
    if (CheckWatchFd < 0)
        return;
    const size_t n = strlen(line);
    ssize_t put;
    do
        put = write(CheckWatchFd, line, n);
    while (put < 0 && errno == EINTR);
}

void check_proc_watch_add(pid_t group, const char *session) {
    char line[CHECK_WATCH_LINE];
    snprintf(line, sizeof line, "+ %ld %.39s\n", (long)group, session ? session : "-");
    check_watch_send(line);
}

void check_proc_watch_remove(pid_t group) {
    char line[CHECK_WATCH_LINE];
    snprintf(line, sizeof line, "- %ld\n", (long)group);
    check_watch_send(line);
}

// One line of the pipe into the list.
static void check_watch_take(CheckWatchGroup *list, const char *line) {
    char sign = 0;
    long group = 0;
    char session[40] = "-";
    if (sscanf(line, "%c %ld %39s", &sign, &group, session) < 2 || group <= 1)
        return;
    for (uint32_t i = 0; i < CHECK_WATCH_SLOTS; i++) {
        if (sign == '-' && list[i].group == (pid_t)group) {
            list[i].group = 0;
            return;
        }
        if (sign == '+' && list[i].group == 0) {
            list[i].group = (pid_t)group;
            snprintf(list[i].session, sizeof list[i].session, "%s", session);
            return;
        }
    }
}

// Sends the signal to every group listed; 1 while any of them is left.
static int check_watch_signal(CheckWatchGroup *list, int signal_number) {
    int left = 0;
    for (uint32_t i = 0; i < CHECK_WATCH_SLOTS; i++)
        if (list[i].group > 0 && kill(-list[i].group, signal_number) == 0) {
            left = 1;
            if (signal_number == SIGTERM)
                kill(-list[i].group, SIGCONT); // a stopped process acts on it
        }
    return left;
}

// Waits up to `ms` until no group listed is left. 1 when so.
static int check_watch_wait(CheckWatchGroup *list, uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; waited += 10) {
        if (!check_watch_signal(list, 0))
            return 1;
        const struct timespec step = {0, 10 * 1000000L};
        nanosleep(&step, NULL);
    }
    return !check_watch_signal(list, 0);
}

// zendral-check has ended: the groups it left, then their sessions.
static void check_watch_finish(CheckWatchGroup *list) {
    if (check_watch_signal(list, SIGTERM) && !check_watch_wait(list, CHECK_WATCH_STOP_MS)) {
        check_watch_signal(list, SIGKILL);
        check_watch_wait(list, CHECK_WATCH_STOP_MS);
    }
    for (uint32_t i = 0; i < CHECK_WATCH_SLOTS; i++)
        if (list[i].group > 0 && strcmp(list[i].session, "-") != 0)
            plat_session_remove_objects(list[i].session);
}

// The watcher's whole life, in the forked child: reads the pipe to its end.
static void check_watch_main(int fd) {
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    setpgid(0, 0);
    static CheckWatchGroup list[CHECK_WATCH_SLOTS];
    char text[CHECK_WATCH_LINE * 4];
    size_t len = 0;
    for (;;) {
        const ssize_t got = read(fd, text + len, sizeof text - 1 - len);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        len += (size_t)got;
        text[len] = '\0';
        char *start = text;
        for (char *nl; (nl = strchr(start, '\n')) != NULL; start = nl + 1) {
            *nl = '\0';
            check_watch_take(list, start);
        }
        len = strlen(start);
        memmove(text, start, len + 1);
        if (len >= sizeof text - 1)
            len = 0; // no line is that long: drop it
    }
    check_watch_finish(list);
}

int check_proc_watch_begin(char *why, size_t why_size) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        snprintf(why, why_size, "pipe2: %s", strerror(errno));
        return -1;
    }
    fflush(NULL); // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid < 0) {
        snprintf(why, why_size, "fork: %s", strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // Only the pipe stays open: the watcher keeps no output of the run.
        if (dup2(fds[0], 0) < 0)
            _exit(1);
        close_range(1, ~0u, 0);
        check_watch_main(0);
        _exit(0);
    }
    close(fds[0]);
    CheckWatchFd = fds[1];
    CheckWatchPid = pid;
    return 0;
}

void check_proc_watch_end(void) {
    if (CheckWatchFd < 0)
        return;
    close(CheckWatchFd);
    CheckWatchFd = -1;
    // It ends at once when nothing is listed; a bounded wait either way.
    int status = 0;
    for (uint32_t waited = 0; waited < 4 * CHECK_WATCH_STOP_MS + 1000u; waited += 5) {
        if (waitpid(CheckWatchPid, &status, WNOHANG) != 0)
            return;
        const struct timespec step = {0, 5 * 1000000L};
        nanosleep(&step, NULL);
    }
}
