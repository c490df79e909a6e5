// Test helpers: unique object sessions, the peer server as a child process,
// its record, and scratch files.
#ifndef ZENDRAL_TESTS_LINK_PEER_PROCESS_H
#define ZENDRAL_TESTS_LINK_PEER_PROCESS_H

#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

// A session name of this process that no other test uses: "t<pid>x<n>".
std::string test_unique_session(void);

typedef struct Peer {
    pid_t pid;
    std::string session;
    std::string record_path;
} Peer;

// Starts zendral-server in `session` with --record and the extra options,
// and waits (at most 10 s) for its "ready" line. Returns 0, or -1 when it
// exited or never became ready (the child is then reaped). The server gets
// SIGTERM when the calling thread ends, so call it from the test's own
// thread: a test that dies leaves no server behind.
int peer_start(Peer *peer, const std::string &session, const std::vector<std::string> &args);

// Sends `sig` and waits (at most 10 s, then SIGKILL) for the exit; returns
// the exit status as from waitpid, or -1.
int peer_stop(Peer *peer, int sig = 15);

// Runs zendral-server with the arguments to its end (at most 10 s) and
// returns its exit code (-1 on a hang or a signal). No "ready" expected.
int peer_run_to_exit(const std::string &session, const std::vector<std::string> &args);

#ifdef _WIN32
// Suspends (frozen non-zero) or resumes every thread of the server, the way
// SIGSTOP and SIGCONT do elsewhere. 0, or -1 when it is not running.
int peer_suspend(Peer *peer, int frozen);
#endif

// The record's lines so far.
std::vector<std::string> peer_record(const Peer *peer);

// Polls the record until a line starts with `prefix` (at most 10 s).
bool peer_wait_for_line(const Peer *peer, const std::string &prefix);

// Names under /dev/shm that belong to the session.
std::vector<std::string> session_objects(const std::string &session);

// Writes a scratch file under /tmp; the returned path is unique per call.
std::string write_temp_file(const std::vector<uint8_t> &bytes);

#endif
