// Kernel objects for the client and its peers: events, named shared-memory
// blocks, threads, time, file input and file output.
//
// The rest of the program is written against these free functions only. The
// semantics are those of the desktop kernel the client was designed for:
// create-or-open by name with an "already existed" report, auto- and
// manual-reset events, wait-any reporting the lowest signalled index, thread
// handles that become signalled when the thread ends, and named objects that
// live exactly as long as some process holds a handle to them.
//
// Backends: platform/linux (futex + POSIX shared memory) and platform/win32
// (the desktop kernel's own objects), with the rules both share in
// platform/common. The callers are the same for both.
//
// Errors: every call that can fail returns a result code or an invalid handle
// and leaves a message naming the failed call in plat_last_error() (per
// thread). Nothing here logs or shows anything.
#ifndef ZENDRAL_PLATFORM_KERNEL_H
#define ZENDRAL_PLATFORM_KERNEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#ifndef _WIN32
#include <pthread.h>
#endif

// A handle to an event or a thread. 0 is never a valid handle. Handles are
// small integers carrying a generation, so a closed handle is detected
// (PLAT_WAIT_FAILED) instead of touching freed memory.
typedef uint32_t PlatHandle;
#define PLAT_NO_HANDLE ((PlatHandle)0)

// A named shared-memory block (the mapping object, not a view of it).
typedef struct PlatBlock PlatBlock;

// Result codes of the calls that report success or failure.
#define PLAT_OK 0
#define PLAT_ERROR (-1)

// Wait time-outs are milliseconds; PLAT_INFINITE never times out and 0 is a
// pure test that consumes nothing when nothing is signalled.
#define PLAT_INFINITE 0xFFFFFFFFu

// Wait results: 0..count-1 is the index of the handle that ended the wait.
#define PLAT_WAIT_TIMEOUT (-2)
#define PLAT_WAIT_FAILED (-1)

// The most handles one wait may list.
#define PLAT_MAX_WAIT_HANDLES 64

// The longest object name accepted, in bytes, without the terminating NUL.
#define PLAT_MAX_NAME 200

// Message of the last failed call on this thread, e.g.
// "shm_open(/kobj.1000.QorExec): Permission denied". Never NULL.
const char *plat_last_error(void);

// ---- object namespace -----------------------------------------------------

// Named objects live in a per-user, per-session namespace, like the session
// namespace of the desktop kernel: two users never meet, and processes of
// different sessions never meet. The session is taken from the environment
// variable KOBJ_SESSION when the first name is resolved ([A-Za-z0-9_-], at
// most 32 characters; anything else is refused), else it is "0". Tests that
// run in parallel give each run a session of its own.
// plat_set_object_session() overrides it for this process (NULL: back to the
// environment / default). Returns PLAT_OK, or PLAT_ERROR for a bad session.
int plat_set_object_session(const char *session);

// Why `session` cannot be an object session: NULL when it can, else the rule
// it breaks as an English phrase to follow "is not a valid session name: ",
// e.g. "it is longer than 32 characters". Never touches any object.
const char *plat_object_session_problem(const char *session);

// The same for the session this process will use: the override, else
// KOBJ_SESSION. NULL when it is valid (or KOBJ_SESSION is not set); else the
// rule, and *value (if not NULL) points to the refused text as it stands
// (it may hold control bytes: print it escaped). A tool that is told "Could
// not open shared memory!" asks this to say why; the failed call's own
// message (plat_last_error) names the rule too.
const char *plat_current_session_problem(const char **value);

// ---- events ---------------------------------------------------------------

// Creates an event, or opens the existing one of that name. name == NULL
// makes a private (unnamed) event. For an existing event the mode and state
// given here have no effect: the caller gets the creator's event and
// *already_existed (if not NULL) becomes 1; otherwise it becomes 0.
// Returns PLAT_NO_HANDLE on failure (bad name, foreign or unsafe object,
// out of resources).
PlatHandle plat_event_create(const char *name, int manual_reset, int initially_set,
                             int *already_existed);

// Opens the existing named event of that name and never makes one, so that
// a peer that creates it a moment later gets its own mode, not ours.
// PLAT_NO_HANDLE (message set) on failure; *missing (if not NULL) becomes 1
// when no live event of that name exists, else 0.
PlatHandle plat_event_open(const char *name, int *missing);

int plat_event_set(PlatHandle event);   // PLAT_OK or PLAT_ERROR
int plat_event_reset(PlatHandle event); // PLAT_OK or PLAT_ERROR

// The reset mode of an event: 1 manual-reset, 0 auto-reset, as the creator
// made it (for a named event opened here, the server's choice). PLAT_ERROR
// (message set) for a bad handle or one that is not an event.
int plat_event_is_manual(PlatHandle event);

// Waits until the handle is signalled. Returns 0, PLAT_WAIT_TIMEOUT or
// PLAT_WAIT_FAILED. Consumes the signal of an auto-reset event. On Linux a
// set of a named event whose shared waiters count another process bent is
// still seen, at most 100 ms late (docs/wire-format.md, "A bent waiters
// word"); this holds for every wait below.
int32_t plat_wait_one(PlatHandle handle, uint32_t timeout_ms);

// Waits until any of the handles is signalled and returns the lowest index
// among the signalled ones; only that handle is consumed, and only if it is
// an auto-reset event. Handles may mix named events, private events and
// threads. count is 1..PLAT_MAX_WAIT_HANDLES.
int32_t plat_wait_any(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms);

// plat_wait_any with a time-out in microseconds (0 a pure test), for the
// short pauses of a poll that expects its answer within a millisecond.
// Linux: a futex wait to the microsecond (plus the thread's timer slack);
// Windows: a high-resolution waitable timer where the system makes one,
// else a time-out under a millisecond is a look and a yield of the
// processor, so the wait may end early: a caller counts its pauses, never
// the clock, for a limit.
int32_t plat_wait_any_us(uint32_t count, const PlatHandle *handles, uint32_t timeout_us);

// Waits until all of the handles are signalled at the same time. Meant for
// thread and manual-reset handles (StopSession waits for two threads); it
// consumes nothing. Returns 0, PLAT_WAIT_TIMEOUT or PLAT_WAIT_FAILED.
// count 0 returns 0 at once. An auto-reset event in the list fails the wait
// (PLAT_WAIT_FAILED): taking several of them at once cannot be made atomic
// across processes.
int32_t plat_wait_all(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms);

// Closes an event or thread handle. Closing the last handle of a named event
// anywhere removes the object. Closing PLAT_NO_HANDLE does nothing. Named
// objects still open when the process calls exit() are closed then; the
// representation on Linux is fixed in docs/wire-format.md.
void plat_close(PlatHandle handle);

// ---- named shared-memory blocks -------------------------------------------

// Creates the block of that name with `size` bytes, or opens the existing
// one; *already_existed tells which. A block left behind by a process that
// has died, with no live holder, counts as absent and is made afresh.
// Returns NULL on failure.
PlatBlock *plat_block_create(const char *name, uint64_t size, int *already_existed);

// Maps a writable view of the first `size` bytes. Fails (NULL) when the
// block is smaller than that; it never maps past the end of the object.
void *plat_block_map(PlatBlock *block, uint64_t size);

void plat_block_unmap(void *view, uint64_t size);

// The block's size in bytes as it is now (the creator's size for a block
// opened here); 0 (message set) when it cannot be told.
uint64_t plat_block_size(PlatBlock *block);

// Closes the block; the last holder anywhere removes it.
void plat_block_close(PlatBlock *block);

// ---- objects cut short by another process ---------------------------------

// Any process of this user can cut the file of a block or a named event
// short on Linux while we have it mapped; touching the lost range would
// raise SIGBUS and kill us. The backend catches that fault on every view it
// mapped (plat_block_map and the named events): the lost range becomes zero
// pages (reads give 0, writes reach nobody) and the view is marked broken
// for good; the process goes on. A SIGBUS anywhere else keeps its old
// action. Callers ask the calls below after their waits and treat the peer
// as gone; nothing is shown or logged. Thread-safe.
//
// On Windows a section cannot shrink: these always report 0 there.

// 1 when the object behind `view` (from plat_block_map, not yet unmapped)
// has been cut short below the view's size. It also looks at the object's
// size now, so a cut is seen before the view is touched. 0 otherwise, also
// for NULL and for unknown views.
int plat_block_view_broken(const void *view);

// 1 when the object of a named event has been cut short (its state then
// reads 0, and neither sets nor waits reach the peer any more). 0 for a
// sound named event, private events, threads and bad handles.
int plat_event_broken(PlatHandle event);

// How many views this process has found cut short since it started; only
// grows. 0 on Windows.
uint32_t plat_broken_views(void);

// ---- presence marks ----------------------------------------------------------

// A named mark that one process holds for as long as it lives: the system
// drops it when the process ends, however it ends (SIGKILL included), so a
// peer can tell a process that has gone from one that is only slow. It
// carries the holder's process id. Linux: an OFD lock on the file
// /dev/shm/kobj.<euid>.<session>.<Name>, which holds the id as text; Windows:
// a named mutex, which becomes abandoned, and a named section with the id.
// A mark lives in the object namespace above, beside the named objects.
typedef struct PlatMark PlatMark;

// Results of plat_mark_query.
#define PLAT_MARK_FREE 0 // no live process holds it (or it was never made)
#define PLAT_MARK_HELD 1 // a live process holds it

// Takes the mark for this process. NULL when it cannot: then *holder_pid is
// the live holder's id (0 when that cannot be read; the message is set
// either way), or 0 for any other failure. Windows: take it on the thread
// that lives as long as the process (the main thread).
PlatMark *plat_mark_take(const char *name, uint32_t *holder_pid);

// Lets go of the mark and removes its name. NULL does nothing. Marks still
// held at exit() are let go then.
void plat_mark_release(PlatMark *mark);

// Looks at the mark without taking it: PLAT_MARK_HELD (with *holder_pid, 0
// when it cannot be read), PLAT_MARK_FREE, or PLAT_ERROR (message set, e.g.
// a foreign or unsafe file under the name). A few system calls.
int plat_mark_query(const char *name, uint32_t *holder_pid);

// Removes what is left of the objects and marks of `session` (this user's)
// once no process uses it: a process killed with SIGKILL cannot remove its
// own. Only for a session whose every user has ended: a live holder's
// objects would be cut from under it. Linux: the files
// /dev/shm/kobj.<euid>.<session>.*; Windows: nothing, a named object goes
// with its last handle. Returns how many were removed, or PLAT_ERROR for a
// name that is no session (message set).
int plat_session_remove_objects(const char *session);

// ---- threads, time, process -----------------------------------------------

typedef void (*PlatThreadEntry)(void *arg);

// Starts a thread on entry(arg). The handle is signalled once the thread has
// ended and stays signalled; it can be listed in any wait. PLAT_NO_HANDLE on
// failure.
PlatHandle plat_thread_start(PlatThreadEntry entry, void *arg);

void plat_sleep_ms(uint32_t ms);
// A pause in microseconds, as fine as plat_wait_any_us's (on Windows
// without a high-resolution timer a pause under a millisecond is a yield).
void plat_sleep_us(uint32_t us);
uint32_t plat_process_id(void);
uint64_t plat_monotonic_ns(void);

// ---- plain mutual exclusion within the process ----------------------------

// A lock for the threads of one process; not recursive. A static one needs
// no call before its first use, from any thread, and is never destroyed:
//     static PlatLock lock = PLAT_LOCK_INIT;
// Others come from plat_lock_create and go with plat_lock_destroy.
#ifdef _WIN32
typedef struct PlatLock {
    void *srw; // a slim reader/writer lock, only ever taken exclusively
} PlatLock;
#define PLAT_LOCK_INIT                                                                             \
    { NULL }
#else
typedef struct PlatLock {
    pthread_mutex_t mutex;
} PlatLock;
#define PLAT_LOCK_INIT                                                                             \
    { PTHREAD_MUTEX_INITIALIZER }
#endif
PlatLock *plat_lock_create(void); // NULL on failure
void plat_lock_acquire(PlatLock *lock);
void plat_lock_release(PlatLock *lock);
void plat_lock_destroy(PlatLock *lock);

// ---- memory ---------------------------------------------------------------

// Alignment of the arrays handed to plat_advise_huge_pages, in bytes: one
// huge page of the x86-64 Linux kernel, so that such arrays start and end on
// huge-page borders.
#ifdef _WIN32
// PE objects cannot align beyond 8 KiB, and the advice is a no-op there.
#define PLAT_HUGE_PAGE_BYTES 4096u
#else
#define PLAT_HUGE_PAGE_BYTES (2u * 1024u * 1024u)
#endif

// Asks the kernel to back [start, start + bytes) of a large, long-lived
// array with huge pages. Advice only: where the system has none, or has no
// such advice, it does nothing. Call before the first write, so that the
// first touch already gets huge pages.
void plat_advise_huge_pages(void *start, size_t bytes);

// Asks the allocator to keep memory the process frees for its next
// allocations instead of handing it back to the system at once: a process
// that frees and makes the same large buffers over and over (a decoder per
// stream) then reuses pages already touched, not fresh zeroed ones. The
// process keeps its peak memory. Advice only: it does nothing where the
// allocator has no such setting. Call once at start-up, before any thread.
void plat_keep_freed_memory(void);

// ---- file input -----------------------------------------------------------

// Opens a regular file for binary reading ("rb"). Refuses directories, FIFOs,
// devices and sockets with a clear message instead of blocking or failing
// later. NULL on failure.
FILE *plat_file_open_read(const char *path);

// 1 when the stream is a terminal (a console), else 0.
int plat_is_terminal(FILE *stream);

// Seeks with a 64-bit offset from `whence` (SEEK_SET, SEEK_CUR, SEEK_END).
int plat_file_seek64(FILE *file, int64_t offset, int whence);

// ---- file output ----------------------------------------------------------

// A file that takes its target's place only once it is whole. It is written
// into a temporary created exclusively beside the target ("<name>.XXXXXX.part",
// O_EXCL / CREATE_NEW: never through a link or a file planted there) and
// renamed onto the target at the commit, so a reader, or a run that dies on
// the way, finds the previous file whole or the new one, never a part.
// The target must be a regular file or missing: a directory, device, FIFO,
// socket or pipe there is refused before anything is made. Linux follows a
// symbolic link to its end (the link stays a link, the temporary goes beside
// the file it names, a dangling link's file is created); Windows refuses a
// reparse point (a link or junction). An existing target's mode (and, for
// root, owner) carries over; a new file gets 0666 less the umask. The
// temporary of a run that is interrupted (SIGINT, SIGTERM, SIGHUP, Ctrl-C)
// is removed where the program kept the system's default action for it;
// one that is killed (SIGKILL) leaves its temporary, never a damaged target.
typedef struct PlatFileOut {
    FILE *file;   // written to between open and commit; NULL otherwise
    char *target; // what it becomes (links followed), owned; NULL for standard output
    char *temp;   // the temporary, owned; NULL once renamed or removed
} PlatFileOut;

// Flags of plat_file_out_open.
#define PLAT_FILE_OUT_DASH 1u // "-" names standard output (plat_stdout_take)

// Checks the target and creates its temporary. PLAT_OK with out->file open,
// or PLAT_ERROR (message set; nothing made, *out cleared). Thread-safe.
int plat_file_out_open(PlatFileOut *out, const char *path, unsigned flags);
// Closes the file and, when every write reached it, renames it onto the
// target (which is looked at again first). PLAT_OK, or PLAT_ERROR (message
// set) with the temporary removed and the target as it was. *out is cleared
// either way.
int plat_file_out_commit(PlatFileOut *out);
// Closes and removes the temporary; the target stays as it was. Safe on a
// cleared or never-opened *out.
void plat_file_out_abandon(PlatFileOut *out);

// Checks a folder that files are about to be written into: PLAT_OK when
// `dir` is a directory (Linux follows a link to one) or, with `make` 1, was
// missing and is made now; PLAT_ERROR (message set) for anything else there.
int plat_dir_out_check(const char *dir, int make);

// Hands standard output to one output: returns a stream on what standard
// output was, and points standard output at standard error from then on,
// so whatever else the program prints there stays apart from that output.
// Once per process: NULL (message set) when taken already or on failure.
FILE *plat_stdout_take(void);

#endif
