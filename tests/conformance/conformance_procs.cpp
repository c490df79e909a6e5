/*
 * Runs programs as child processes and hands back their exit codes and the output they wrote to
 * files. conf_start forks and execs, conf_wait reaps, and the server, one-shot and clean-up calls
 * are built on those two. They share the pid in ConfProc: it is positive while a child is held and
 * becomes -1 once that child is reaped, so a later stop or destructor does nothing and cannot
 * signal a reused pid. The session name reaches the child through its environment, and the same
 * name is later searched for in /dev/shm.
 */
#include "tests/conformance/conformance_procs.h"

#include "tests/support/end_with_parent.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// The x keeps the two numbers apart: without it, pid 1 with counter 23 and pid 12 with counter 3
// would both give conf123.
std::string conf_new_session() {
    static int counter;
    return "conf" + std::to_string(getpid()) + "x" + std::to_string(++counter);
}

// mkdtemp writes the final name over the Xs, hence the writable, NUL-terminated copy. An empty
// TMPDIR counts as unset, and an empty result means the folder could not be made.
std::string conf_make_dir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zendral-conf-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return "";
    return buf.data();
}

// Accepts the empty name of a failed conf_make_dir. The error_code form keeps a failed removal
// from throwing during a test's clean-up.
void conf_remove_dir(const std::string &dir) {
    std::error_code ec;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ec);
}

// The child held so far is ended first, since overwriting its pid would leave it running with no
// owner. The source gives up its pid, so its destructor does not end the moved child.
ConfProc &ConfProc::operator=(ConfProc &&other) noexcept {
    if (this != &other) {
        conf_end(*this);
        pid = other.pid;
        out_path = std::move(other.out_path);
        err_path = std::move(other.err_path);
        other.pid = -1;
    }
    return *this;
}

ConfProc::~ConfProc() {
    conf_end(*this);
}

// The guard matters because kill gives special meaning to such pids: 0 signals the whole process
// group and -1 every process it may signal.
void conf_end(ConfProc &proc) {
    if (proc.pid <= 0)
        return;
    kill(proc.pid, SIGTERM);
    kill(proc.pid, SIGCONT); // a stopped process acts on it
    conf_wait(proc, 5000);   // SIGKILL after that
}

ConfProc conf_start(const std::vector<std::string> &argv, const std::string &session,
                    const std::string &out_path, const std::string &err_path) {
    ConfProc p;
    p.out_path = out_path;
    p.err_path = err_path;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Taken before the fork, because getpid in the child would return the child's own pid.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // SIGTERM lets a server remove its objects and a -j run stop its own
        // processes.
        test_end_with_parent(parent);
        setenv("KOBJ_SESSION", session.c_str(), 1);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // One file for both (2>&1): one open file description, as a shell makes.
        int err = err_path == out_path ? dup(out)
                                       : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(args[0], args.data());
        // _exit skips the test program's exit handlers and its copied stdio buffers, which would
        // otherwise run or be written twice. As in a shell, 127 means the program could not be
        // started; 126 above means its files could not be opened.
        _exit(127);
    }
    p.pid = pid;
    return p;
}

// The monotonic clock keeps time-outs right when the system time is changed.
static uint64_t conf_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Polls every 5 ms, and at least once even with a time-out of 0. After SIGKILL the blocking
// waitpid collects the child so that no zombie remains.
int conf_wait(ConfProc &proc, int timeout_ms) {
    if (proc.pid <= 0)
        return -1;
    const uint64_t end = conf_now_ms() + (uint64_t)timeout_ms;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(proc.pid, &status, WNOHANG);
        if (r == proc.pid)
            break;
        if (r < 0)
            return -1;
        if (conf_now_ms() >= end) {
            kill(proc.pid, SIGKILL);
            waitpid(proc.pid, &status, 0);
            proc.pid = -1;
            return -1;
        }
        usleep(5000);
    }
    proc.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool conf_start_server(ConfProc &server, const std::vector<std::string> &args,
                       const std::string &session, const std::string &dir) {
    std::vector<std::string> argv = {ZENDRAL_SERVER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // An earlier server's "ready" must not count: the new one's output
    // file is made (and cut) only once it runs.
    unlink((dir + "/server.out").c_str());
    server = conf_start(argv, session, dir + "/server.out", dir + "/server.err");
    const uint64_t end = conf_now_ms() + 10000;
    while (conf_now_ms() < end) {
        if (test_read_file(server.out_path).find("ready\n") != std::string::npos)
            return true;
        // A server that exits early is noticed here, so the caller does not sit out the 10 s. This
        // call has already reaped it, hence the direct reset of pid.
        if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) {
            server.pid = -1;
            return false;
        }
        usleep(5000);
    }
    kill(server.pid, SIGKILL);
    conf_wait(server, 5000);
    return false;
}

int conf_stop_server(ConfProc &server) {
    if (server.pid <= 0)
        return -1;
    kill(server.pid, SIGTERM);
    return conf_wait(server, 10000);
}

// The tag names the output files, so a second run with the same tag in the same folder overwrites
// the first. They are read after the wait, when the program has finished writing.
ConfResult conf_run(const std::vector<std::string> &argv, const std::string &session,
                    const std::string &dir, const std::string &tag) {
    ConfProc p = conf_start(argv, session, dir + "/" + tag + ".out", dir + "/" + tag + ".err");
    ConfResult r;
    r.code = conf_wait(p, 60000);
    r.out = test_read_file(dir + "/" + tag + ".out");
    r.err = test_read_file(dir + "/" + tag + ".err");
    return r;
}

bool conf_in_path(const char *name) {
    const char *path = getenv("PATH");
    std::stringstream ss(path ? path : "");
    std::string d;
    while (std::getline(ss, d, ':')) {
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// The dots on both sides make the match exact: session conf12x1 does not claim an object of
// conf12x10.
std::vector<std::string> conf_session_leftovers(const std::string &session) {
    std::vector<std::string> found;
    const std::string mark = "." + session + ".";
    DIR *d = opendir("/dev/shm");
    if (!d)
        return found;
    while (dirent *e = readdir(d)) {
        if (strstr(e->d_name, mark.c_str()))
            found.push_back(e->d_name);
    }
    closedir(d);
    return found;
}
