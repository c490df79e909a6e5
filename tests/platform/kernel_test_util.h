// Helpers shared by the kernel-object tests: unique names, /dev/shm checks
// and a peer process.
#ifndef ZENDRAL_TESTS_PLATFORM_KERNEL_TEST_UTIL_H
#define ZENDRAL_TESTS_PLATFORM_KERNEL_TEST_UTIL_H

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/kernel.h"

// A name no other test (or parallel test run) uses: "<tag>.<pid>.<counter>".
std::string unique_name(const char *tag);

// /dev/shm path of a named object in this process's session.
std::string shm_path(const std::string &name);
bool shm_exists(const std::string &name);
// Objects of this process's session still in /dev/shm.
std::vector<std::string> shm_leftovers();

// A running kernel_peer with a pipe to its stdin and from its stdout.
struct Peer {
    pid_t pid = -1;
    int to_child = -1;   // closing it releases a hold-* peer
    int from_child = -1; // its "existed=N" line
};

// Starts kernel_peer with the arguments; false on failure.
bool peer_start(Peer *peer, const std::vector<std::string> &args);
// Reads the "existed=N" line of a hold-* peer: N, or -1 when it failed.
int peer_ready(Peer *peer);
// Reads one byte of a peer's pipe: 1, or 0 at its end, or -1 on an error.
int peer_read_byte(int fd, char *c);
// Closes the peer's stdin and waits for it; its exit status, or -1.
int peer_finish(Peer *peer);
// SIGKILLs the peer and reaps it.
void peer_kill(Peer *peer);

// Runs kernel_peer to its end; its exit status, or -1.
int peer_run(const std::vector<std::string> &args);

#endif
