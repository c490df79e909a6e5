// What the fault and soak tests share: the whole program (AppMain) on a
// thread of its own over the headless UI backend, resource counts of this
// process, and child processes run as a second user.
#ifndef ZENDRAL_TESTS_FAULTS_FAULT_HARNESS_H
#define ZENDRAL_TESTS_FAULTS_FAULT_HARNESS_H

#include "platform/kernel.h"
#include "tests/link/peer_process.h"

#include <stdint.h>
#include <string>
#include <vector>

// Hang bound of every wait in these tests, in ms; never a speed target.
#define FAULT_HANG_MS 20000u

// ---- the program on a thread ------------------------------------------------

// Forgets the headless UI's windows and messages and the shell's state, and
// puts this process into object session `session`. No program may run.
void app_prepare(const std::string &session);

// Starts AppMain on its own thread; with wait_for_loop, waits until its
// message loop runs. PLAT_NO_HANDLE when the thread did not start or the
// loop never ran.
PlatHandle app_start(bool wait_for_loop);

// Waits (at most timeout_ms) for the program thread to end; its exit code,
// or -1 on a hang. Closes the handle when it ended.
int32_t app_wait_exit(PlatHandle app, uint32_t timeout_ms);

// Chooses `path` as the stream file through the AVC button and a scripted
// dialog. 0, or -1 when the command was not dispatched.
int app_choose_file(const std::string &path);

// The texts of every message box shown so far.
std::vector<std::string> app_messages(void);

// Polls `pred` every 2 ms until it holds; false after timeout_ms.
template <typename Pred> bool eventually(Pred pred, uint32_t timeout_ms = FAULT_HANG_MS) {
    uint64_t end = plat_monotonic_ns() + (uint64_t)timeout_ms * 1000000u;
    while (!pred()) {
        if (plat_monotonic_ns() > end)
            return false;
        plat_sleep_ms(2);
    }
    return true;
}

// Milliseconds since `start_ns` (plat_monotonic_ns).
double ms_since(uint64_t start_ns);

// Stops the peer server when the test leaves its scope, also on a failed
// assertion, so that no server outlives its test.
struct PeerGuard {
    Peer *peer;
    ~PeerGuard() {
        peer_stop(peer);
    }
};

// ---- resources of this process ----------------------------------------------

typedef struct ProcessCounts {
    uint32_t fds;     // entries of /proc/self/fd
    uint32_t threads; // entries of /proc/self/task
    uint64_t rss_kb;  // VmRSS
    uint64_t hwm_kb;  // VmHWM
} ProcessCounts;

ProcessCounts process_counts(void);

// Runs argv (as this user) with KOBJ_SESSION=session to its end, as
// run_as_other_user does.
int run_program(const std::vector<std::string> &argv, const std::string &session,
                std::string *output, uint32_t timeout_ms = FAULT_HANG_MS);

// ---- a second user ----------------------------------------------------------

// The uid and gid the second user runs as (nobody).
#define FAULT_OTHER_UID 65534
#define FAULT_OTHER_GID 65534

// Why the second user cannot be used here ("" when it can): not root, no
// setpriv, or `binary` not reachable for that user.
std::string other_user_unavailable(const std::string &binary);

// Runs argv as the second user with KOBJ_SESSION=session, to its end (at
// most timeout_ms, then SIGKILL). Returns the exit code (-1 on a signal or
// a hang) and fills *output with what it wrote on stdout and stderr.
int run_as_other_user(const std::vector<std::string> &argv, const std::string &session,
                      std::string *output, uint32_t timeout_ms = FAULT_HANG_MS);

// Starts argv as the second user in `session` and waits (at most 10 s) for
// a line "ready" on its stdout. The pid, or -1 (the child is then reaped).
int start_as_other_user(const std::vector<std::string> &argv, const std::string &session);

// Sends SIGTERM and reaps (at most 10 s, then SIGKILL). The exit status.
int stop_child(int pid);

#endif
