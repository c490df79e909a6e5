// The suite benchmark's processes (Linux only): a command started without a
// shell, its output appended to a log file of the benchmark's folder, its
// wall time and its CPU time (user plus system, from wait4) measured.
#ifndef ZENDRAL_BENCH_SUITE_SUITE_PROC_H
#define ZENDRAL_BENCH_SUITE_SUITE_PROC_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

typedef std::vector<std::string> SuiteArgs;

static inline double suite_now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static inline double suite_cpu_s(const struct rusage &ru) {
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec * 1e-6;
}

// Starts args (looked up in PATH) with stdout and stderr appended to `log`.
// Its pid, or -1.
static inline pid_t suite_start(const SuiteArgs &args, const std::string &log) {
    fflush(NULL); // the child would write what is buffered again
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(NULL);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The exit code of a wait status (128 + the signal).
static inline int suite_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for pid; its exit code, its CPU time in *cpu (when not NULL).
static inline int suite_finish(pid_t pid, double *cpu) {
    int status = 0;
    struct rusage ru = {};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    if (cpu)
        *cpu = suite_cpu_s(ru);
    return suite_code(status);
}

// What a pool of commands took: the wall time, each command's CPU time (in
// the commands' order) and whether every one ended with 0.
struct SuitePool {
    double wall = 0;
    std::vector<double> cpu;
    int failed = 0;
};

// Runs every command, `jobs` at a time, in the order given.
static inline SuitePool suite_pool(const std::vector<SuiteArgs> &commands, uint32_t jobs,
                                   const std::string &log) {
    SuitePool r;
    r.cpu.assign(commands.size(), 0);
    const double t0 = suite_now_s();
    std::vector<std::pair<pid_t, size_t>> running;
    for (size_t i = 0; i < commands.size() || !running.empty();) {
        if (i < commands.size() && running.size() < jobs) {
            running.push_back({suite_start(commands[i], log), i});
            i++;
            continue;
        }
        int status = 0;
        struct rusage ru = {};
        const pid_t done = wait4(-1, &status, 0, &ru);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            break;
        for (size_t k = 0; k < running.size(); k++)
            if (running[k].first == done) {
                r.cpu[running[k].second] = suite_cpu_s(ru);
                running.erase(running.begin() + (long)k);
                break;
            }
        r.failed |= suite_code(status) != 0;
    }
    r.wall = suite_now_s() - t0;
    return r;
}

// One command: its wall time; its exit code in *code, its CPU in *cpu.
static inline double suite_run(const SuiteArgs &args, const std::string &log, int *code,
                               double *cpu) {
    const double t0 = suite_now_s();
    *code = suite_finish(suite_start(args, log), cpu);
    return suite_now_s() - t0;
}

#endif
