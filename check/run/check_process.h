// zendral-check -j: the processes of a parallel run, the servers of
// --server-cmd and zendral-check's own workers. Each runs in an object
// session of its own (KOBJ_SESSION) and in a process group of its own, so
// that Ctrl-C reaches only zendral-check, which then stops them, the whole
// group (what a wrapper script started) with them. Linux: posix_spawn,
// signals to the groups, and a watcher process that stops them when
// zendral-check is killed. Windows: CreateProcess, every process in one Job
// object that ends them all when zendral-check ends (killed too), and
// TerminateProcess where Linux sends SIGTERM: a server gets no signal there
// and its named objects go with its last handle.
#ifndef ZENDRAL_CHECK_RUN_CHECK_PROCESS_H
#define ZENDRAL_CHECK_RUN_CHECK_PROCESS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// How long a process gets to end after SIGTERM before SIGKILL, in ms (on
// Windows: how long a worker gets to end by itself, and the wait after
// TerminateProcess).
#define CHECK_PROC_STOP_MS 5000u
// Most words of a --server-cmd.
#define CHECK_PROC_MAX_ARGS 64u

// Bytes read from a process's stdout ahead of the line handed out.
#define CHECK_PROC_READ_AHEAD 4096u

typedef struct CheckProc {
    long pid;      // 0 while none runs (or once it was reaped)
    long group;    // Linux: its process group, 0 once none of it is left; Windows: unused
    void *os;      // Windows: its process handle; unused on Linux
    FILE *to;      // its stdin, or NULL
    intptr_t from; // its stdout (Linux: descriptor, Windows: pipe handle), or -1
    char ahead[CHECK_PROC_READ_AHEAD]; // read from `from`, not yet handed out
    size_t ahead_len;
    int exit_code; // after check_proc_stop or check_proc_ended: its exit code, -N for signal N
} CheckProc;

// Starts argv[0] (looked up in PATH) with KOBJ_SESSION=`session`. With
// `piped` its stdin and stdout are pipes (p->to, p->from), else /dev/null
// and `out_path`; its stderr goes to `err_path` (appended). A process
// started without pipes is a server: its session is the run's own, and
// what it leaves there when it is killed is removed (the watcher, below).
// Returns 0, or -1 with a message naming the call in `why`.
int check_proc_start(char *const argv[], const char *session, int piped, const char *out_path,
                     const char *err_path, CheckProc *p, char *why, size_t why_size);

// 1 when the process has ended (its exit code is then kept), else 0. On
// Linux what it started in its group may still run: check_proc_stop ends it.
int check_proc_ended(CheckProc *p);

// The next line of a piped process's stdout, waiting at most `wait_ms`:
// as fgets, up to size - 1 bytes, the line break kept. 1 with a line, 0 at
// the end of its output, -1 when none came in time.
int check_proc_read_line(CheckProc *p, char *line, size_t size, uint32_t wait_ms);

// Closes its stdin and, for a piped process, waits up to
// CHECK_PROC_STOP_MS for it to end by itself; then SIGTERM to its whole
// process group (a wrapper script and what it started), a wait as long,
// SIGKILL to what is left and a wait. Closes the pipes. Nothing when none
// runs.
void check_proc_stop(CheckProc *p);

// Ends it at once (SIGKILL to its group, a stopped process too; Windows:
// TerminateProcess), waits, closes the pipes: a process that stopped
// answering gets no time to end by itself.
void check_proc_kill(CheckProc *p);

// Lowers the process's scheduling priority, never raising it. Linux: its
// whole process group, every thread of it and the threads it starts later,
// to `nice` steps above zendral-check's own niceness (at most 19), unless
// the group runs that low already. Windows: the process to
// BELOW_NORMAL_PRIORITY_CLASS (the processes it starts later inherit it),
// unless it runs at that class or below. Nothing when it has ended; a
// refusal only leaves its priority as it was.
void check_proc_lower(CheckProc *p, int nice);

// The watcher: a small process of its own that outlives zendral-check
// however it ends (SIGKILL too) just long enough to stop every process
// group it started (SIGTERM, then SIGKILL) and remove what its servers left
// in their sessions. Linux: begun before the run's threads, ended (after
// every process was stopped) by check_proc_watch_end; Windows: the Job
// object does its work, both do nothing. 0, or -1 with a message.
int check_proc_watch_begin(char *why, size_t why_size);
void check_proc_watch_end(void);

// Sends SIGTERM (Windows: TerminateProcess) to every server (process started
// without pipes) not yet stopped, its whole process group on Linux (from a
// signal handler too: only async-signal-safe calls). The
// workers then find their server gone, end their stream and are stopped
// through their stdin, so that they let go of the servers' objects.
void check_proc_terminate_all(void);

// Splits a --server-cmd at spaces and tabs into `words` (no shell: quotes,
// $ and ; are plain characters). Returns the count, or 0 with a message
// when it is empty or has more than CHECK_PROC_MAX_ARGS words. The words
// point into `buffer` (a copy of `command`).
uint32_t check_proc_split(const char *command, char *buffer, size_t buffer_size, char **words,
                          char *why, size_t why_size);

// Appends `arg` to `out` (a NUL-ended text of `size` bytes) quoted as
// Windows programs split their command line (CommandLineToArgvW): as it is
// when it holds no blank or quote, else in quotes with each quote and the
// backslashes before it or before the closing quote escaped. With `first`
// (the program's name, which CreateProcess splits by its own rule) in plain
// quotes when it holds a blank. 0, or -1 when it does not fit.
int check_proc_quote_arg(const char *arg, int first, char *out, size_t size);

// A private folder for the run's files (mode 0700). 0, or -1 with a
// message.
int check_proc_temp_dir(char *out, size_t size, char *why, size_t why_size);
// Removes the files in `dir`, then `dir`.
void check_proc_remove_dir(const char *dir);

// The path of this program, for starting workers. 0, or -1.
int check_proc_self(char *out, size_t size);

// From now on SIGINT, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break and
// the console's close) stop every process started (SIGTERM)
// and make check_proc_interrupted() say so; the run ends at its next look.
void check_proc_catch_interrupt(void);
int check_proc_interrupted(void);

#endif
