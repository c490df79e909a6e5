/*
 * Gives the kernel-object tests names tied to this process, a look at the matching files in
 * /dev/shm, and child processes driven over two pipes. The session string goes into the
 * environment and into the file prefix, so peers and the /dev/shm checks agree on it. A started
 * peer must end in peer_finish or peer_kill, which close its pipes and collect its status.
 */
#include "tests/platform/kernel_test_util.h"

#include "tests/support/end_with_parent.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Every run of the test binary gets an object session of its own, so parallel
// runs never meet; peers inherit it through the environment.
static std::string test_session() {
    static std::string session = [] {
        std::string s = "pt" + std::to_string(getpid());
        setenv("KOBJ_SESSION", s.c_str(), 1);
        return s;
    }();
    return session;
}
// Sets the variable during static initialisation, before main runs a test or forks a peer.
static const std::string session_at_start = test_session();

std::string unique_name(const char *tag) {
    static std::atomic<unsigned> counter{0};
    return std::string(tag) + "." + std::to_string(getpid()) + "." + std::to_string(++counter);
}

static std::string shm_prefix() {
    return "kobj." + std::to_string(geteuid()) + "." + test_session() + ".";
}

std::string shm_path(const std::string &name) {
    return "/dev/shm/" + shm_prefix() + name;
}

bool shm_exists(const std::string &name) {
    struct stat st;
    return lstat(shm_path(name).c_str(), &st) == 0;
}

std::vector<std::string> shm_leftovers() {
    std::vector<std::string> out;
    std::string prefix = shm_prefix();
    DIR *d = opendir("/dev/shm");
    if (d == NULL)
        return out;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            out.push_back(e->d_name);
    closedir(d);
    return out;
}

bool peer_start(Peer *peer, const std::vector<std::string> &args) {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other peers. A copy of in[1] held by another peer
    // would keep this one's stdin open after to_child is closed.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::vector<char *> argv;
    std::string path = KERNEL_PEER_PATH;
    argv.push_back(path.data());
    // argv points into path and copy, so both must live until execv.
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(NULL);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        test_end_with_parent(parent);
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(path.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    peer->pid = pid;
    peer->to_child = in[1];
    peer->from_child = out[0];
    return true;
}

int peer_read_byte(int fd, char *c) {
    return (int)read(fd, c, 1);
}

// Closes stdin before waiting, since a hold-* peer exits only at end of input; the other order
// would deadlock. A peer ended by a signal gives -1.
static int peer_reap(Peer *peer) {
    if (peer->to_child >= 0)
        close(peer->to_child);
    if (peer->from_child >= 0)
        close(peer->from_child);
    peer->to_child = peer->from_child = -1;
    int status = 0;
    // waitpid with -1 would reap any child, hence the check on pid.
    if (peer->pid <= 0 || waitpid(peer->pid, &status, 0) != peer->pid)
        return -1;
    peer->pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int peer_finish(Peer *peer) {
    return peer_reap(peer);
}

void peer_kill(Peer *peer) {
    if (peer->pid > 0)
        kill(peer->pid, SIGKILL);
    peer_reap(peer);
}

int peer_run(const std::vector<std::string> &args) {
    Peer p;
    if (!peer_start(&p, args))
        return -1;
    return peer_reap(&p);
}
