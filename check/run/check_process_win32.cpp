// zendral-check -j on Windows: processes through CreateProcess
// (check_process.h). Every process started goes into one Job object made
// with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE: when zendral-check ends in any
// way, killed too, the system closes the job's last handle and ends them
// all. Windows has no SIGTERM: a server is stopped with TerminateProcess,
// which it cannot see or answer; its named objects go with its last handle.
#include "check/run/check_process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

// The run's Job object, made by the first start and never closed: its
// handle goes at the process's end, and with it every process in the job.
static HANDLE CheckProcJob;
// Serialises process starts: a pipe's end is inheritable only while the one
// CreateProcess meant for it runs, so no other child inherits it (and keeps
// a worker's stdin open past the parent's close).
static SRWLOCK CheckProcStartLock = SRWLOCK_INIT;
// Servers started and not yet reaped, for check_proc_terminate_all; under
// CheckProcLock (the console's handler runs on a thread of its own).
#define CHECK_PROC_SLOTS 1024u
static HANDLE CheckProcServers[CHECK_PROC_SLOTS];
static SRWLOCK CheckProcLock = SRWLOCK_INIT;
// Set by the console's handler once Ctrl-C, Ctrl-Break or a close came.
static volatile LONG CheckProcInterrupted;
// The exit code TerminateProcess gives a process zendral-check stops.
#define CHECK_PROC_TERMINATED 143u

static void check_proc_remember(HANDLE process, HANDLE old) {
    AcquireSRWLockExclusive(&CheckProcLock);
    for (uint32_t i = 0; i < CHECK_PROC_SLOTS; i++)
        if (CheckProcServers[i] == old) {
            CheckProcServers[i] = process;
            break;
        }
    ReleaseSRWLockExclusive(&CheckProcLock);
}

void check_proc_terminate_all(void) {
    AcquireSRWLockExclusive(&CheckProcLock);
    for (uint32_t i = 0; i < CHECK_PROC_SLOTS; i++)
        if (CheckProcServers[i] != NULL)
            TerminateProcess(CheckProcServers[i], CHECK_PROC_TERMINATED);
    ReleaseSRWLockExclusive(&CheckProcLock);
}

static void check_proc_fail(const char *call, const char *what, char *why, size_t why_size) {
    snprintf(why, why_size, "%s(%.200s): error %lu", call, what, (unsigned long)GetLastError());
}

// 1 when the environment entry `e` sets KOBJ_SESSION (names are caseless).
static int check_proc_is_session(const wchar_t *e) {
    return _wcsnicmp(e, L"KOBJ_SESSION=", 13) == 0;
}

// This process's environment with KOBJ_SESSION replaced, as a block for
// CREATE_UNICODE_ENVIRONMENT (kept in the system's caseless order). NULL
// when memory runs out.
static wchar_t *check_proc_env(const char *session) {
    wchar_t *env = GetEnvironmentStringsW();
    if (!env)
        return NULL;
    size_t total = 0;
    for (const wchar_t *e = env; *e; e += wcslen(e) + 1)
        total += wcslen(e) + 1;
    wchar_t mine[64] = L"KOBJ_SESSION=";
    MultiByteToWideChar(CP_UTF8, 0, session, -1, mine + 13, 64 - 13); // an ASCII name
    mine[63] = L'\0';
    wchar_t *block = (wchar_t *)calloc(total + wcslen(mine) + 2, sizeof *block);
    size_t at = 0;
    int placed = 0;
    for (const wchar_t *e = env; block && *e; e += wcslen(e) + 1) {
        if (!placed && e[0] != L'=' && _wcsicmp(e, mine) > 0) {
            wcscpy(block + at, mine);
            at += wcslen(mine) + 1;
            placed = 1;
        }
        if (!check_proc_is_session(e)) {
            wcscpy(block + at, e);
            at += wcslen(e) + 1;
        }
    }
    if (block && !placed)
        wcscpy(block + at, mine);
    FreeEnvironmentStringsW(env);
    return block;
}

// The command line from the argument vector, each word quoted.
static char *check_proc_command_line(char *const argv[]) {
    size_t size = 1;
    for (uint32_t i = 0; argv[i]; i++)
        size += strlen(argv[i]) * 2 + 3; // each character escaped, two quotes, a blank
    char *line = (char *)calloc(size, 1);
    for (uint32_t i = 0; line && argv[i]; i++)
        if (check_proc_quote_arg(argv[i], i == 0, line, size) != 0) {
            free(line);
            return NULL;
        }
    return line;
}

// A file the child inherits: `path` appended to, or NUL for reading.
static HANDLE check_proc_file(const char *path, int write) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    const DWORD access =
        write ? FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE : GENERIC_READ;
    return CreateFileA(path ? path : "NUL", access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

// The Job object every process goes into. NULL with a message.
static HANDLE check_proc_job(char *why, size_t why_size) {
    if (CheckProcJob)
        return CheckProcJob;
    HANDLE job = CreateJobObjectA(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        check_proc_fail(job ? "SetInformationJobObject" : "CreateJobObject", "", why, why_size);
        if (job)
            CloseHandle(job);
        return NULL;
    }
    CheckProcJob = job;
    return job;
}

// The child's three handles and the parent's ends of its pipes.
typedef struct CheckProcIo {
    HANDLE child[3];
    HANDLE to, from; // the parent's ends, or NULL
} CheckProcIo;

static void check_proc_close_io(CheckProcIo *io, int parent_too) {
    for (int i = 0; i < 3; i++)
        if (io->child[i] && io->child[i] != INVALID_HANDLE_VALUE &&
            (i == 0 || io->child[i] != io->child[i - 1]))
            CloseHandle(io->child[i]);
    memset(io->child, 0, sizeof io->child);
    if (parent_too) {
        if (io->to)
            CloseHandle(io->to);
        if (io->from)
            CloseHandle(io->from);
        io->to = io->from = NULL;
    }
}

// Pipes (the child's ends inheritable, the parent's not) or files. 0, or
// -1 with a message.
static int check_proc_open_io(int piped, const char *out_path, const char *err_path,
                              CheckProcIo *io, char *why, size_t why_size) {
    memset(io, 0, sizeof *io);
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    if (piped) {
        if (!CreatePipe(&io->child[0], &io->to, &sa, 0) ||
            !CreatePipe(&io->from, &io->child[1], &sa, 0) ||
            !SetHandleInformation(io->to, HANDLE_FLAG_INHERIT, 0) ||
            !SetHandleInformation(io->from, HANDLE_FLAG_INHERIT, 0)) {
            check_proc_fail("CreatePipe", "", why, why_size);
            return -1;
        }
    } else {
        io->child[0] = check_proc_file(NULL, 0);
        io->child[1] = check_proc_file(out_path ? out_path : "NUL", 1);
    }
    const int same = !piped && out_path && err_path && strcmp(out_path, err_path) == 0;
    io->child[2] = same ? io->child[1] : check_proc_file(err_path ? err_path : "NUL", 1);
    for (int i = 0; i < 3; i++)
        if (io->child[i] == INVALID_HANDLE_VALUE) {
            check_proc_fail("CreateFile", i == 2 ? err_path : out_path, why, why_size);
            return -1;
        }
    return 0;
}

// CreateProcess, suspended until it is in the job. The process handle, or
// NULL with a message.
static HANDLE check_proc_create(char *line, wchar_t *env, CheckProcIo *io, DWORD *pid, char *why,
                                size_t why_size) {
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = io->child[0];
    si.hStdOutput = io->child[1];
    si.hStdError = io->child[2];
    PROCESS_INFORMATION pi;
    // A process group of its own: Ctrl-C reaches only zendral-check.
    const DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, flags, env, NULL, &si, &pi)) {
        check_proc_fail("CreateProcess", line, why, why_size);
        return NULL;
    }
    HANDLE job = check_proc_job(why, why_size);
    if (!job || !AssignProcessToJobObject(job, pi.hProcess)) {
        if (job)
            check_proc_fail("AssignProcessToJobObject", line, why, why_size);
        TerminateProcess(pi.hProcess, CHECK_PROC_TERMINATED);
        WaitForSingleObject(pi.hProcess, CHECK_PROC_STOP_MS);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return NULL;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    *pid = pi.dwProcessId;
    return pi.hProcess;
}

// The parent's pipe ends: stdin as a stream (binary: the worker reads
// plain LF), stdout as the handle check_proc_read_line reads.
static void check_proc_streams(CheckProcIo *io, CheckProc *p) {
    const int to = _open_osfhandle((intptr_t)io->to, _O_WRONLY | _O_BINARY);
    p->to = to >= 0 ? _fdopen(to, "wb") : NULL;
    if (p->to)
        setvbuf(p->to, NULL, _IOLBF, BUFSIZ);
    p->from = (intptr_t)io->from;
    io->to = io->from = NULL; // now the process's
}

int check_proc_start(char *const argv[], const char *session, int piped, const char *out_path,
                     const char *err_path, CheckProc *p, char *why, size_t why_size) {
    memset(p, 0, sizeof *p);
    p->from = -1;
    char *line = check_proc_command_line(argv);
    wchar_t *env = check_proc_env(session);
    HANDLE process = NULL;
    DWORD pid = 0;
    CheckProcIo io;
    memset(&io, 0, sizeof io);
    if (!line || !env) {
        snprintf(why, why_size, "out of memory for the command line of %.200s", argv[0]);
    } else {
        AcquireSRWLockExclusive(&CheckProcStartLock);
        if (check_proc_open_io(piped, out_path, err_path, &io, why, why_size) == 0)
            process = check_proc_create(line, env, &io, &pid, why, why_size);
        check_proc_close_io(&io, 0);
        ReleaseSRWLockExclusive(&CheckProcStartLock);
    }
    free(line);
    free(env);
    if (!process) {
        check_proc_close_io(&io, 1);
        return -1;
    }
    if (!piped)
        check_proc_remember(process, NULL); // a server: Ctrl-C stops it
    p->pid = (long)pid;
    p->os = process;
    if (piped)
        check_proc_streams(&io, p);
    return 0;
}

int check_proc_ended(CheckProc *p) {
    if (p->pid <= 0)
        return 1;
    HANDLE process = (HANDLE)p->os;
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
        return 0;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    p->exit_code = (int)code;
    check_proc_remember(NULL, process);
    CloseHandle(process);
    p->os = NULL;
    p->pid = 0;
    return 1;
}

// Waits up to `ms` for the process to end. 1 when it did.
static int check_proc_wait(CheckProc *p, uint32_t ms) {
    if (p->pid > 0)
        WaitForSingleObject((HANDLE)p->os, ms);
    return check_proc_ended(p);
}

// Closes its stdout's pipe and what was read ahead of it.
static void check_proc_close_from(CheckProc *p) {
    if (p->from != -1)
        CloseHandle((HANDLE)p->from);
    p->from = -1;
    p->ahead_len = 0;
}

void check_proc_stop(CheckProc *p) {
    const int piped = p->to != NULL;
    if (p->to)
        fclose(p->to);
    p->to = NULL;
    // A worker ends by itself at the end of its input, letting go of its
    // server's objects in order.
    if (piped && p->pid > 0)
        check_proc_wait(p, CHECK_PROC_STOP_MS);
    if (p->pid > 0) {
        TerminateProcess((HANDLE)p->os, CHECK_PROC_TERMINATED);
        check_proc_wait(p, CHECK_PROC_STOP_MS);
    }
    check_proc_close_from(p);
}

void check_proc_kill(CheckProc *p) {
    if (p->to)
        fclose(p->to);
    p->to = NULL;
    if (p->pid > 0) {
        TerminateProcess((HANDLE)p->os, CHECK_PROC_TERMINATED);
        check_proc_wait(p, CHECK_PROC_STOP_MS);
    }
    check_proc_close_from(p);
}

void check_proc_lower(CheckProc *p, int nice) {
    (void)nice; // Windows has one class between normal and idle
    if (p->pid <= 0 || !p->os)
        return;
    const DWORD now = GetPriorityClass((HANDLE)p->os);
    if (now == 0 || now == BELOW_NORMAL_PRIORITY_CLASS || now == IDLE_PRIORITY_CLASS)
        return;
    SetPriorityClass((HANDLE)p->os, BELOW_NORMAL_PRIORITY_CLASS);
}

// Hands out a line (or a full buffer) from what was read ahead. 1 when one
// is there.
static int check_proc_take_line(CheckProc *p, char *line, size_t size, int at_end) {
    const char *nl = (const char *)memchr(p->ahead, '\n', p->ahead_len);
    size_t n = nl ? (size_t)(nl - p->ahead) + 1 : p->ahead_len;
    if ((!nl && !at_end && n < size - 1 && n < sizeof p->ahead) || n == 0)
        return 0;
    n = n < size - 1 ? n : size - 1;
    memcpy(line, p->ahead, n);
    line[n] = '\0';
    memmove(p->ahead, p->ahead + n, p->ahead_len - n);
    p->ahead_len -= n;
    return 1;
}

// What the pipe holds now, read ahead. 1 when bytes came, 0 when none
// are there yet, -1 at its end.
static int check_proc_read_ahead(CheckProc *p) {
    DWORD avail = 0, got = 0;
    HANDLE pipe = (HANDLE)p->from;
    if (!PeekNamedPipe(pipe, NULL, 0, NULL, &avail, NULL))
        return -1; // broken: the worker closed its end
    if (avail == 0)
        return 0;
    const DWORD room = (DWORD)(sizeof p->ahead - p->ahead_len);
    if (!ReadFile(pipe, p->ahead + p->ahead_len, avail < room ? avail : room, &got, NULL))
        return -1;
    p->ahead_len += got;
    return got > 0;
}

int check_proc_read_line(CheckProc *p, char *line, size_t size, uint32_t wait_ms) {
    const ULONGLONG until = GetTickCount64() + wait_ms;
    for (;;) {
        if (check_proc_take_line(p, line, size, 0))
            return 1;
        if (p->from == -1)
            return check_proc_take_line(p, line, size, 1);
        const int r = check_proc_read_ahead(p);
        if (r < 0) {
            CloseHandle((HANDLE)p->from); // its end: what is left goes out as the last line
            p->from = -1;
        } else if (r == 0) {
            if (GetTickCount64() >= until)
                return -1;
            Sleep(2); // an anonymous pipe has no wait: a short look again
        }
    }
}

int check_proc_watch_begin(char *why, size_t why_size) {
    (void)why;
    (void)why_size;
    return 0; // the Job object ends every process with zendral-check
}

void check_proc_watch_end(void) {}

int check_proc_temp_dir(char *out, size_t size, char *why, size_t why_size) {
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) {
        check_proc_fail("GetTempPath", "", why, why_size);
        return -1;
    }
    // The user's temporary folder is private to the user already.
    for (uint32_t attempt = 0; attempt < 100; attempt++) {
        snprintf(out, size, "%szendral-check-%lu-%u", base, (unsigned long)GetCurrentProcessId(),
                 (unsigned)(GetTickCount() + attempt) % 100000u);
        if (CreateDirectoryA(out, NULL))
            return 0;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    check_proc_fail("CreateDirectory", out, why, why_size);
    return -1;
}

void check_proc_remove_dir(const char *dir) {
    char pattern[4200];
    snprintf(pattern, sizeof pattern, "%s\\*", dir);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue; // "." and ".."; the run makes no folders
            char path[4200];
            snprintf(path, sizeof path, "%s\\%s", dir, found.cFileName);
            DeleteFileA(path);
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(dir);
}

int check_proc_self(char *out, size_t size) {
    const DWORD n = GetModuleFileNameA(NULL, out, (DWORD)size);
    return n == 0 || n >= size ? -1 : 0;
}

static BOOL WINAPI check_proc_on_console(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    InterlockedExchange(&CheckProcInterrupted, 1);
    check_proc_terminate_all();
    return TRUE; // the run ends at its next look (a close ends us anyway: the job ends the rest)
}

void check_proc_catch_interrupt(void) {
    SetConsoleCtrlHandler(check_proc_on_console, TRUE);
}

int check_proc_interrupted(void) {
    return InterlockedCompareExchange(&CheckProcInterrupted, 0, 0) != 0;
}
