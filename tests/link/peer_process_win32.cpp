// The test helpers on Windows: the server runs through CreateProcess with
// its own object session in its environment, and a session's objects are
// found by opening the server's object names in it.
#include "tests/link/peer_process.h"

#include <algorithm>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <tlhelp32.h>

static int support_counter;

// Process handles of running servers, by process id.
static HANDLE server_processes[64];
static pid_t server_pids[64];

static void remember(pid_t pid, HANDLE process) {
    for (int i = 0; i < 64; i++) {
        if (server_processes[i] == NULL) {
            server_processes[i] = process;
            server_pids[i] = pid;
            return;
        }
    }
    CloseHandle(process); // more servers than any test starts
}

static HANDLE take(pid_t pid) {
    for (int i = 0; i < 64; i++) {
        if (server_processes[i] != NULL && server_pids[i] == pid) {
            HANDLE h = server_processes[i];
            server_processes[i] = NULL;
            return h;
        }
    }
    return NULL;
}

static std::string temp_dir(void) {
    char buf[MAX_PATH];
    DWORD n = GetTempPathA(sizeof buf, buf);
    return n > 0 && n < sizeof buf ? std::string(buf) : std::string(".\\");
}

std::string test_unique_session(void) {
    char name[40];
    snprintf(name, sizeof name, "t%dx%d", (int)_getpid(), ++support_counter);
    return name;
}

// This process's environment with KOBJ_SESSION replaced, as a block for
// CreateProcess.
static std::string environment_with_session(const std::string &session) {
    std::string block;
    char *env = GetEnvironmentStringsA();
    for (const char *p = env; p && *p; p += strlen(p) + 1) {
        if (_strnicmp(p, "KOBJ_SESSION=", 13) != 0) {
            block.append(p);
            block.push_back('\0');
        }
    }
    if (env)
        FreeEnvironmentStringsA(env);
    block += "KOBJ_SESSION=" + session;
    block.push_back('\0');
    block.push_back('\0');
    return block;
}

// Starts the server; its stdout comes back through *out (NULL: discarded).
static HANDLE spawn_server(const std::string &session, const std::vector<std::string> &args,
                           HANDLE *out, pid_t *pid) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE r = NULL, w = NULL;
    if (!CreatePipe(&r, &w, &sa, 0))
        return NULL;
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    std::string cmd = "\"" ZENDRAL_SERVER_PATH "\"";
    for (const std::string &a : args)
        cmd += " \"" + a + "\"";
    std::string env = environment_with_session(session);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = w;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessA(NULL, cmd.data(), NULL, NULL, TRUE, 0, env.data(), NULL, &si, &pi);
    CloseHandle(w);
    if (!ok) {
        CloseHandle(r);
        return NULL;
    }
    CloseHandle(pi.hThread);
    if (out)
        *out = r;
    else
        CloseHandle(r);
    *pid = (pid_t)pi.dwProcessId;
    return pi.hProcess;
}

// Waits for the process to end (at most limit_ms, then terminates it);
// its exit code, or -1.
static int reap(HANDLE process, DWORD limit_ms) {
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(process, limit_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process, 137);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
        return -1;
    }
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return (int)code;
}

int peer_start(Peer *peer, const std::string &session, const std::vector<std::string> &args) {
    peer->session = session;
    peer->record_path = temp_dir() + "zlink-record-" + session + ".txt";
    DeleteFileA(peer->record_path.c_str());
    // The synthetic source unless the test names one (the server refuses
    // an option given twice).
    std::vector<std::string> all = {"--record", peer->record_path};
    if (std::find(args.begin(), args.end(), "--backend") == args.end())
        all.insert(all.begin(), {"--backend", "synth"});
    all.insert(all.end(), args.begin(), args.end());
    HANDLE out = NULL;
    pid_t pid = -1;
    HANDLE process = spawn_server(session, all, &out, &pid);
    if (process == NULL) {
        peer->pid = -1;
        return -1;
    }
    std::string seen;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 10000) {
        DWORD avail = 0;
        if (!PeekNamedPipe(out, NULL, 0, NULL, &avail, NULL))
            break; // the server ended
        if (avail == 0) {
            Sleep(10);
            continue;
        }
        char buf[256];
        DWORD n = 0;
        if (!ReadFile(out, buf, avail < sizeof buf ? avail : sizeof buf, &n, NULL) || n == 0)
            break;
        seen.append(buf, n);
        if (seen.find("ready") != std::string::npos) {
            CloseHandle(out);
            peer->pid = pid;
            remember(pid, process);
            return 0;
        }
    }
    CloseHandle(out);
    TerminateProcess(process, 137);
    reap(process, 10000);
    peer->pid = -1;
    return -1;
}

// Windows cannot send a signal to another console-less process: the server
// is ended outright, and the system closes its objects.
int peer_stop(Peer *peer, int sig) {
    (void)sig;
    if (peer->pid <= 0)
        return -1;
    HANDLE process = take(peer->pid);
    peer->pid = -1;
    if (process == NULL)
        return -1;
    TerminateProcess(process, 0);
    int status = reap(process, 10000);
    DeleteFileA(peer->record_path.c_str());
    return status;
}

int peer_run_to_exit(const std::string &session, const std::vector<std::string> &args) {
    pid_t pid = -1;
    HANDLE process = spawn_server(session, args, NULL, &pid);
    if (process == NULL)
        return -1;
    return reap(process, 10000);
}

// The kernel's namespace cannot be listed: the names the client and the
// server use are opened one by one.
std::vector<std::string> session_objects(const std::string &session) {
    static const char *const names[] = {"QorSharedMem",    "QorExec",      "QorDone",
                                        "QorStopDecoding", "QorRequested", "QorAvailable"};
    std::vector<std::string> found;
    for (const char *n : names) {
        std::string k = std::string(n) + "#" + session;
        HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, k.c_str());
        if (h == NULL)
            h = OpenFileMappingA(FILE_MAP_READ, FALSE, k.c_str());
        if (h != NULL) {
            CloseHandle(h);
            found.push_back(k);
        }
    }
    return found;
}

std::string write_temp_file(const std::vector<uint8_t> &bytes) {
    char name[64];
    snprintf(name, sizeof name, "zlink-%d-%d.bin", (int)_getpid(), ++support_counter);
    std::string path = temp_dir() + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f != NULL) {
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

int peer_suspend(Peer *peer, int frozen) {
    if (peer->pid <= 0)
        return -1;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    int touched = 0;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
        if (te.th32OwnerProcessID != (DWORD)peer->pid)
            continue;
        HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID);
        if (t == NULL)
            continue;
        DWORD r = frozen ? SuspendThread(t) : ResumeThread(t);
        touched += r != (DWORD)-1;
        CloseHandle(t);
    }
    CloseHandle(snap);
    return touched > 0 ? 0 : -1;
}
