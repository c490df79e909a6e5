/*
 * Runs AppMain on a thread inside the test process, driven through the headless UI, and runs other
 * programs as forked children. For the in-process program the order is app_prepare, app_start,
 * then app_wait_exit, which hands back the code that thread left in harness_exit_code. Children go
 * through harness_spawn, which sends their output to a scratch file, and harness_reap, which
 * bounds the wait; their callers read that file and unlink it. A change of user happens only after
 * a fork, so the test process keeps its own identity.
 */
#include "tests/faults/fault_harness.h"

#include "app/session.h"
#include "state/shell_state.h"
#include "app/startup.h"
#include "display/frame_convert.h"
#include "link/server_link.h"
#include "app/main_window.h"
#include "tests/support/end_with_parent.h"
#include "tests/support/read_file.h"
#include "tests/support/ui_headless.h"

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// AppMain's exit code; written by the program thread before it ends, read
// after its handle is signalled.
static volatile int32_t harness_exit_code = -1;

static void harness_app_entry(void *) {
    harness_exit_code = AppMain(plat_module_instance());
}

void app_prepare(const std::string &session) {
    headless_ui_reset();
    plat_set_object_session(session.c_str());
    StreamKind = 0;
    StreamFileName[0] = '\0';
    memset(&PictureBuffer.Header, 0, sizeof PictureBuffer.Header);
    // Both hooks are set again here, so a replacement left by an earlier test does not carry over.
    SessionThreadStart = plat_thread_start;
    AppConnect = ConnectToServer;
    // app_wait_exit returns this value, so the code of an earlier run must not remain.
    harness_exit_code = -1;
}

PlatHandle app_start(bool wait_for_loop) {
    PlatHandle app = plat_thread_start(harness_app_entry, NULL);
    if (app == PLAT_NO_HANDLE)
        return app;
    // The caller gets no handle on this path, so the program is told to close and waited for here.
    if (wait_for_loop && headless_wait_for_loop(FAULT_HANG_MS) != 0) {
        headless_close(FAULT_HANG_MS);
        app_wait_exit(app, FAULT_HANG_MS);
        return PLAT_NO_HANDLE;
    }
    return app;
}

int32_t app_wait_exit(PlatHandle app, uint32_t timeout_ms) {
    // On a time-out the handle stays open, so the caller can wait on it again.
    if (plat_wait_one(app, timeout_ms) != 0)
        return -1;
    plat_close(app);
    return harness_exit_code;
}

int app_choose_file(const std::string &path) {
    // The answer must be in place before the command that opens the dialog. The size counts the
    // terminating NUL: "/a.h" passes 5.
    headless_script_dialog_confirm(path.c_str(), path.size() + 1);
    return headless_command(CMD_AVC_FILE, FAULT_HANG_MS);
}

std::vector<std::string> app_messages(void) {
    std::vector<std::string> texts;
    HeadlessMessage m;
    for (uint32_t i = 0; headless_message_get(i, &m) == 0; i++)
        texts.push_back(m.text);
    return texts;
}

double ms_since(uint64_t start_ns) {
    return (double)(plat_monotonic_ns() - start_ns) / 1e6;
}

static uint32_t harness_count_entries(const char *dir) {
    DIR *d = opendir(dir);
    if (d == NULL)
        return 0;
    uint32_t n = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            n++;
    }
    closedir(d);
    // With descriptors 0, 1 and 2 open, the listing shows 4 entries and the result is 3.
    return n - (strcmp(dir, "/proc/self/fd") == 0 ? 1u : 0u); // the one opendir holds
}

ProcessCounts process_counts(void) {
    ProcessCounts c = {};
    // Counted before the status file is opened, so that stream's descriptor is not in the figure.
    // What cannot be read stays 0.
    c.fds = harness_count_entries("/proc/self/fd");
    c.threads = harness_count_entries("/proc/self/task");
    FILE *f = fopen("/proc/self/status", "r");
    if (f != NULL) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            unsigned long long v;
            if (sscanf(line, "VmRSS: %llu", &v) == 1)
                c.rss_kb = v;
            else if (sscanf(line, "VmHWM: %llu", &v) == 1)
                c.hwm_kb = v;
        }
        fclose(f);
    }
    return c;
}

// In a forked child: become the second user for good. 0, or -1.
static int harness_become_other_user(void) {
    // The uid goes last: once it is no longer root, the process may not change its groups or gid.
    if (setgroups(0, NULL) != 0 || setgid(FAULT_OTHER_GID) != 0 || setuid(FAULT_OTHER_UID) != 0)
        return -1;
    return getuid() == FAULT_OTHER_UID && geteuid() == FAULT_OTHER_UID ? 0 : -1;
}

std::string other_user_unavailable(const std::string &binary) {
    if (geteuid() != 0)
        return "not running as root, so no second user can be taken on";
    // The change of user cannot be undone, so a child tries it and reports by exit code: 2 when
    // the change failed, 3 when the binary cannot be executed.
    pid_t pid = fork();
    if (pid == 0) {
        if (harness_become_other_user() != 0)
            _exit(2);
        // access() checks with the real uid, which setuid() as root has changed too.
        _exit(access(binary.c_str(), X_OK) == 0 ? 0 : 3);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "fork failed";
    if (WEXITSTATUS(status) == 2)
        return "cannot change to uid 65534";
    if (WEXITSTATUS(status) == 3)
        return binary + " cannot be run by uid 65534 (a directory on its path is closed)";
    return "";
}

// Forks argv as the second user; its stdout and stderr go to a scratch file
// of the parent's (a pipe could break a long-lived child's late writes).
static pid_t harness_spawn(const std::vector<std::string> &argv, const std::string &session,
                           std::string *out_path, bool other_user = true) {
    static int counter;
    char path[96];
    snprintf(path, sizeof path, "/tmp/zfault-%d-%d.out", (int)getpid(), ++counter);
    // Opened before the change of user, so the child can write to this 0600 file through the
    // inherited descriptor. dup2 copies do not carry O_CLOEXEC and survive execve.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    *out_path = path;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back((char *)a.c_str());
    args.push_back(NULL);
    std::string env_session = "KOBJ_SESSION=" + session;
    char *envp[] = {(char *)env_session.c_str(), (char *)"PATH=/usr/bin:/bin",
                    (char *)"ASAN_OPTIONS=detect_leaks=0", NULL};
    // Read before the fork; in the child getpid() would give the child's own pid.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        if (other_user && harness_become_other_user() != 0)
            _exit(126);
        test_end_with_parent(parent);
        execve(args[0], args.data(), envp);
        _exit(127);
    }
    close(fd);
    return pid;
}

// Returns the raw wait status, not the exit code: exit code 3 comes back as 768. After the
// deadline the child is killed and still waited for, so no zombie remains, and the result is -1.
static int harness_reap(pid_t pid, uint32_t timeout_ms) {
    uint64_t end = plat_monotonic_ns() + (uint64_t)timeout_ms * 1000000u;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0)
            return -1;
        if (plat_monotonic_ns() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
}

int run_program(const std::vector<std::string> &argv, const std::string &session,
                std::string *output, uint32_t timeout_ms) {
    std::string path;
    pid_t pid = harness_spawn(argv, session, &path, false);
    if (pid < 0)
        return -1;
    // The child has ended before its output is read, so the text is complete; after a hang it
    // holds what was written until the kill.
    int status = harness_reap(pid, timeout_ms);
    *output = test_read_file(path);
    unlink(path.c_str());
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_as_other_user(const std::vector<std::string> &argv, const std::string &session,
                      std::string *output, uint32_t timeout_ms) {
    std::string path;
    pid_t pid = harness_spawn(argv, session, &path);
    if (pid < 0)
        return -1;
    int status = harness_reap(pid, timeout_ms);
    *output = test_read_file(path);
    unlink(path.c_str());
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int start_as_other_user(const std::vector<std::string> &argv, const std::string &session) {
    std::string path;
    pid_t pid = harness_spawn(argv, session, &path);
    if (pid < 0)
        return -1;
    // Also stops polling when the child has exited, so an early failure does not use up the 10
    // seconds.
    bool ready = eventually(
        [&] {
            int status;
            return test_read_file(path).find("ready\n") != std::string::npos ||
                   waitpid(pid, &status, WNOHANG) == pid;
        },
        10000);
    // The poll may have ended because the child exited, so the text is checked once more.
    ready = ready && test_read_file(path).find("ready\n") != std::string::npos;
    // The running child keeps its descriptors to the unlinked file, so its later writes still
    // succeed.
    unlink(path.c_str());
    if (!ready) {
        kill(pid, SIGKILL);
        harness_reap(pid, 10000);
        return -1;
    }
    return pid;
}
// The result is harness_reap's raw status, to be decoded with WIFEXITED and WEXITSTATUS.
int stop_child(int pid) {
    kill(pid, SIGTERM);
    return harness_reap(pid, 10000);
}
