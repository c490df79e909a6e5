/*
 * Runs the server as a forked child and watches it through a pipe on its stdout and through
 * waitpid. peer_start and peer_run_to_exit both launch through spawn_server, and each wait for an
 * exit goes through reap, which kills a child that overstays its limit. A successful peer_start
 * leaves the pid in the Peer, and peer_stop uses it up.
 */
#include "tests/link/peer_process.h"

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Shared by session names and scratch files, so a number used for one is skipped by the other.
static int support_counter;

static uint64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

std::string test_unique_session(void) {
    char name[40];
    snprintf(name, sizeof name, "t%dx%d", (int)getpid(), ++support_counter);
    return name;
}

static pid_t spawn_server(const std::string &session, const std::vector<std::string> &args,
                          int *stdout_fd) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) {
        return -1;
    }
    std::vector<char *> argv;
    argv.push_back((char *)ZENDRAL_SERVER_PATH);
    for (const std::string &a : args) {
        argv.push_back((char *)a.c_str());
    }
    argv.push_back(NULL);
    std::string env = "KOBJ_SESSION=" + session;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test that dies (a crash, a ctest time-out) must not leave its
        // server running: the server gets SIGTERM when the test goes away.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(pipe_fd[1], 1);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        putenv((char *)env.c_str());
        execv(ZENDRAL_SERVER_PATH, argv.data());
        _exit(127);
    }
    // While the parent held this write end, read would never report end of file when the server
    // exits.
    close(pipe_fd[1]);
    *stdout_fd = pipe_fd[0];
    return pid;
}

// Returns the raw wait status, not the exit code: exit code 3 comes back as 768. Polls with
// WNOHANG because a blocking waitpid could not keep the limit.
static int reap(pid_t pid, uint64_t limit_ms) {
    uint64_t start = now_ms();
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return status;
        }
        if (r < 0) {
            return -1;
        }
        if (now_ms() - start > limit_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // The status after a forced kill is dropped, so callers see a hang as -1.
            return -1;
        }
        usleep(2000);
    }
}

int peer_start(Peer *peer, const std::string &session, const std::vector<std::string> &args) {
    peer->session = session;
    peer->record_path = "/tmp/zlink-record-" + session + ".txt";
    unlink(peer->record_path.c_str());
    // The synthetic source unless the test names one (the server refuses
    // an option given twice).
    std::vector<std::string> all = {"--record", peer->record_path};
    if (std::find(args.begin(), args.end(), "--backend") == args.end())
        all.insert(all.begin(), {"--backend", "synth"});
    all.insert(all.end(), args.begin(), args.end());
    int fd = -1;
    peer->pid = spawn_server(session, all, &fd);
    if (peer->pid < 0) {
        return -1;
    }
    std::string seen;
    uint64_t start = now_ms();
    while (now_ms() - start < 10000) {
        struct pollfd p = {fd, POLLIN, 0};
        // The 100 ms timeout brings a silent server back to the 10 s check.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        // A server that exits early closes the pipe, which ends the wait at once.
        if (n <= 0) {
            break;
        }
        seen.append(buf, (size_t)n);
        // Searches all output so far, since one read may end in "rea" and the next begin with
        // "dy".
        if (seen.find("ready\n") != std::string::npos) {
            close(fd);
            return 0;
        }
    }
    close(fd);
    kill(peer->pid, SIGKILL);
    reap(peer->pid, 10000);
    peer->pid = -1;
    return -1;
}

int peer_stop(Peer *peer, int sig) {
    // kill with pid 0 or -1 would signal a whole group of processes. Resetting pid below makes a
    // second stop return -1 harmlessly.
    if (peer->pid <= 0) {
        return -1;
    }
    kill(peer->pid, sig);
    int status = reap(peer->pid, 10000);
    peer->pid = -1;
    unlink(peer->record_path.c_str());
    return status;
}

int peer_run_to_exit(const std::string &session, const std::vector<std::string> &args) {
    int fd = -1;
    pid_t pid = spawn_server(session, args, &fd);
    if (pid < 0) {
        return -1;
    }
    close(fd);
    int status = reap(pid, 10000);
    if (status < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::vector<std::string> session_objects(const std::string &session) {
    std::vector<std::string> names;
    DIR *d = opendir("/dev/shm");
    if (d == NULL) {
        return names;
    }
    // The dots keep session t12x1 from matching the objects of t12x10.
    std::string needle = "." + session + ".";
    while (struct dirent *e = readdir(d)) {
        if (strstr(e->d_name, needle.c_str()) != NULL) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

std::string write_temp_file(const std::vector<uint8_t> &bytes) {
    char path[64];
    snprintf(path, sizeof path, "/tmp/zlink-%d-%d.bin", (int)getpid(), ++support_counter);
    FILE *f = fopen(path, "wb");
    if (f != NULL) {
        // An empty vector still creates an empty file.
        if (!bytes.empty()) {
            fwrite(bytes.data(), 1, bytes.size(), f);
        }
        fclose(f);
    }
    return path;
}
