// A live zendral-server for the benchmarks that time a run against one
// (Linux only): a child process in an object session of its own.
#ifndef ZENDRAL_BENCH_BENCH_SERVER_H
#define ZENDRAL_BENCH_BENCH_SERVER_H

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts ZENDRAL_SERVER_PATH with `args` and KOBJ_SESSION=session, its
// standard output on a pipe, and waits (10 s at most per read) for its
// "ready" line. Its pid, or -1 (the child killed) when it never gets ready.
static inline pid_t bench_server_start(const char *session, const std::vector<std::string> &args) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv = {(char *)ZENDRAL_SERVER_PATH};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(NULL);
        setenv("KOBJ_SESSION", session, 1);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv(ZENDRAL_SERVER_PATH, argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string seen;
    struct pollfd p = {fds[0], POLLIN, 0};
    while (seen.find("ready\n") == std::string::npos && poll(&p, 1, 10000) > 0) {
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, (size_t)n);
    }
    close(fds[0]);
    if (seen.find("ready\n") == std::string::npos) {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
        return -1;
    }
    return pid;
}

// Ends a server bench_server_start() started, and reaps it.
static inline void bench_server_stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
}

#endif
