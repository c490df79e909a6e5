// The test helpers on Windows: names are probed through the kernel's own
// namespace instead of /dev/shm, and kernel_peer runs with CreateProcess.
#include "tests/platform/kernel_test_util.h"

#include <atomic>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <mutex>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

// Every run of the test binary gets an object session of its own, so parallel
// runs never meet; peers inherit it through the environment.
static std::string test_session() {
    static std::string session = [] {
        std::string s = "pt" + std::to_string(_getpid());
        _putenv_s("KOBJ_SESSION", s.c_str());
        return s;
    }();
    return session;
}
static const std::string session_at_start = test_session();

// Every name handed out, so that leftovers can be looked for by name: the
// kernel's namespace cannot be listed by a plain program.
static std::mutex names_lock;
static std::vector<std::string> names_made;

std::string unique_name(const char *tag) {
    static std::atomic<unsigned> counter{0};
    std::string n =
        std::string(tag) + "." + std::to_string(_getpid()) + "." + std::to_string(++counter);
    std::lock_guard<std::mutex> g(names_lock);
    names_made.push_back(n);
    return n;
}

// The kernel's name of an object of this process's session.
std::string shm_path(const std::string &name) {
    return name + "#" + test_session();
}

bool shm_exists(const std::string &name) {
    std::string k = shm_path(name);
    HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, k.c_str());
    if (h == NULL)
        h = OpenFileMappingA(FILE_MAP_READ, FALSE, k.c_str());
    if (h == NULL)
        return false;
    CloseHandle(h);
    return true;
}

std::vector<std::string> shm_leftovers() {
    std::vector<std::string> all;
    {
        std::lock_guard<std::mutex> g(names_lock);
        all = names_made;
    }
    std::vector<std::string> out;
    for (const std::string &n : all)
        if (shm_exists(n))
            out.push_back(shm_path(n));
    return out;
}

// Process handles of running peers, by process id.
static std::mutex peers_lock;
static std::map<pid_t, HANDLE> peer_processes;

bool peer_start(Peer *peer, const std::vector<std::string> &args) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE in_r, in_w, out_r, out_w;
    if (!CreatePipe(&in_r, &in_w, &sa, 0))
        return false;
    if (!CreatePipe(&out_r, &out_w, &sa, 0)) {
        CloseHandle(in_r);
        CloseHandle(in_w);
        return false;
    }
    // Our ends stay with us.
    SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    std::string cmd = "\"" KERNEL_PEER_PATH "\"";
    for (const std::string &a : args)
        cmd += " \"" + a + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = out_w;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessA(NULL, cmd.data(), NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    CloseHandle(in_r);
    CloseHandle(out_w);
    if (!ok) {
        CloseHandle(in_w);
        CloseHandle(out_r);
        return false;
    }
    CloseHandle(pi.hThread);
    peer->pid = (pid_t)pi.dwProcessId;
    peer->to_child = _open_osfhandle((intptr_t)in_w, _O_WRONLY | _O_BINARY);
    peer->from_child = _open_osfhandle((intptr_t)out_r, _O_RDONLY | _O_BINARY);
    std::lock_guard<std::mutex> g(peers_lock);
    peer_processes[peer->pid] = pi.hProcess;
    return true;
}

int peer_read_byte(int fd, char *c) {
    return _read(fd, c, 1);
}

static HANDLE peer_take(Peer *peer) {
    std::lock_guard<std::mutex> g(peers_lock);
    auto it = peer_processes.find(peer->pid);
    if (it == peer_processes.end())
        return NULL;
    HANDLE h = it->second;
    peer_processes.erase(it);
    return h;
}

static int peer_reap(Peer *peer, bool kill) {
    HANDLE process = peer_take(peer);
    if (kill && process != NULL)
        TerminateProcess(process, 137);
    if (peer->to_child >= 0)
        _close(peer->to_child);
    if (peer->from_child >= 0)
        _close(peer->from_child);
    peer->to_child = peer->from_child = -1;
    peer->pid = -1;
    if (process == NULL)
        return -1;
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
        code = (DWORD)-1;
    CloseHandle(process);
    return (int)code;
}

int peer_finish(Peer *peer) {
    return peer_reap(peer, false);
}

void peer_kill(Peer *peer) {
    peer_reap(peer, true);
}

int peer_run(const std::vector<std::string> &args) {
    Peer p;
    if (!peer_start(&p, args))
        return -1;
    return peer_reap(&p, false);
}
