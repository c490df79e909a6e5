// Child processes for the end-to-end tests: the server, zendral-check and
// ffmpeg, each with its output in files of a private temporary folder.
#ifndef ZENDRAL_TESTS_CONFORMANCE_PROCS_H
#define ZENDRAL_TESTS_CONFORMANCE_PROCS_H

#include "tests/support/read_file.h"

#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

// A fresh object session name for this process: the pid and a counter.
std::string conf_new_session();

// A private temporary folder, removed by conf_remove_dir.
std::string conf_make_dir();
void conf_remove_dir(const std::string &dir);

// A child process. It stops with its test: a ConfProc that goes out of
// scope (the test ended, failed, or threw) with its process still running
// ends it (SIGTERM, 5 s, SIGKILL); and the process gets SIGTERM when the
// test program dies however it dies (ctest's time-out kills it).
struct ConfProc {
    pid_t pid = -1;
    std::string out_path, err_path;
    ConfProc() = default;
    ConfProc(const ConfProc &) = delete;
    ConfProc &operator=(const ConfProc &) = delete;
    ConfProc(ConfProc &&other) noexcept {
        *this = std::move(other);
    }
    ConfProc &operator=(ConfProc &&other) noexcept;
    ~ConfProc();
};

// Starts argv[0] (a path, or a name looked up in PATH) with KOBJ_SESSION
// set, stdin from /dev/null, stdout and stderr into the given files (one
// file for both as 2>&1 makes it when the paths are the same). From
// the thread that lives as long as the test program (the signal on its
// death comes when the thread that started the process ends).
ConfProc conf_start(const std::vector<std::string> &argv, const std::string &session,
                    const std::string &out_path, const std::string &err_path);

// Waits up to timeout_ms for the process to end; kills it after that.
// Returns its exit code, or -1 when it was killed or died of a signal.
int conf_wait(ConfProc &proc, int timeout_ms);

// Ends a process still running: SIGTERM, up to 5 s, then SIGKILL.
void conf_end(ConfProc &proc);

// Starts the server and waits for its "ready" line (10 s at most).
// Returns false, with the process ended, when it did not come.
bool conf_start_server(ConfProc &server, const std::vector<std::string> &args,
                       const std::string &session, const std::string &dir);
// SIGTERM, then waits; returns the exit code (-1 if it had to be killed).
int conf_stop_server(ConfProc &server);

struct ConfResult {
    int code;
    std::string out, err;
};

// Runs a program to its end (60 s at most) and collects its output.
ConfResult conf_run(const std::vector<std::string> &argv, const std::string &session,
                    const std::string &dir, const std::string &tag);

// 1 when a program of this name is found in PATH.
bool conf_in_path(const char *name);

// Names in /dev/shm that belong to the session (should be none after a test).
std::vector<std::string> conf_session_leftovers(const std::string &session);

#endif
