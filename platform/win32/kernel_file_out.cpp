// File output on Windows: the target looked at through its handle (a
// device, pipe, folder or reparse point is refused), the temporary made
// with CREATE_NEW beside it, MoveFileEx at the end, and the temporaries
// removed when the console is interrupted.
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#include "platform/win32/kernel_internal.h"

// Names tried for a temporary before giving up (each taken by another file).
#define KFILE_CREATE_TRIES 100

// What is at a path.
enum KfileKind {
    KFILE_MISSING,
    KFILE_REGULAR,
    KFILE_DIRECTORY,
    KFILE_LINK, // a reparse point: a symbolic link or a junction
    KFILE_DEVICE,
    KFILE_PIPE,
    KFILE_OTHER,
    KFILE_FAILED // the look failed (message set)
};

static const char *kfile_kind_text(int kind) {
    switch (kind) {
    case KFILE_DIRECTORY:
        return "a directory";
    case KFILE_LINK:
        return "a link (a reparse point)";
    case KFILE_DEVICE:
        return "a device";
    case KFILE_PIPE:
        return "a pipe";
    case KFILE_REGULAR:
        return "a file";
    default:
        return "of another kind";
    }
}

// Looks at `path` through a handle that reads nothing, so that a device
// name (NUL, CON, COM1) is seen as the device it opens. `follow` 0 looks
// at a reparse point itself.
static int kfile_look(const char *path, int follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, flags, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return KFILE_MISSING; // a missing folder is told when the file is made
        kerr_win("CreateFileA", path, err);
        return KFILE_FAILED;
    }
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info;
    int kind = KFILE_OTHER;
    if (type == FILE_TYPE_CHAR)
        kind = KFILE_DEVICE;
    else if (type == FILE_TYPE_PIPE)
        kind = KFILE_PIPE;
    else if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info))
        kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? KFILE_LINK
               : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? KFILE_DIRECTORY
                                                                      : KFILE_REGULAR;
    CloseHandle(h);
    return kind;
}

// Where the last component of `path` starts (after '\\', '/' or a drive's ':').
static size_t kfile_base_at(const char *path) {
    size_t at = 0;
    for (size_t i = 0; path[i]; i++)
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':')
            at = i + 1;
    return at;
}

int kfile_out_target(const char *path, KfileTarget *t) {
    const size_t n = strlen(path);
    if (path[n - 1] == '\\' || path[n - 1] == '/') {
        kerr_set("refused: %s names a directory, not a file", path);
        return PLAT_ERROR;
    }
    const int kind = kfile_look(path, 0);
    if (kind == KFILE_FAILED)
        return PLAT_ERROR;
    if (kind != KFILE_MISSING && kind != KFILE_REGULAR) {
        kerr_set("refused: %s is %s, not a regular file", path, kfile_kind_text(kind));
        return PLAT_ERROR;
    }
    t->path = _strdup(path);
    if (t->path == NULL) {
        kerr_set("malloc: out of memory for the name %s", path);
        return PLAT_ERROR;
    }
    t->base_at = kfile_base_at(path);
    t->exists = kind == KFILE_REGULAR;
    return PLAT_OK;
}

FILE *kfile_out_create(const KfileTarget *t, char **temp) {
    HANDLE h = INVALID_HANDLE_VALUE;
    char *name = NULL;
    DWORD err = 0;
    for (int tries = 0; h == INVALID_HANDLE_VALUE && tries < KFILE_CREATE_TRIES; tries++) {
        free(name);
        name = kfile_temp_name(t->path, t->base_at);
        if (name == NULL) {
            kerr_set("malloc: out of memory for a name beside %s", t->path);
            return NULL;
        }
        // CREATE_NEW fails on anything already there, a link included.
        h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, NULL);
        err = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (err != 0 && err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        kerr_win("CreateFileA", t->path, err); // the name the user gave, not the temporary's
        free(name);
        return NULL;
    }
    const int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
    FILE *f = fd >= 0 ? _fdopen(fd, "wb") : NULL;
    if (f == NULL) {
        kerr_set("_fdopen(%s): %s", name, strerror(errno));
        if (fd >= 0)
            _close(fd); // closes the handle too
        else
            CloseHandle(h);
        DeleteFileA(name);
        free(name);
        return NULL;
    }
    *temp = name;
    return f;
}

int kfile_out_rename(const char *temp, const char *target) {
    const int kind = kfile_look(target, 0);
    if (kind == KFILE_FAILED)
        return PLAT_ERROR;
    if (kind != KFILE_MISSING && kind != KFILE_REGULAR && kind != KFILE_LINK) {
        kerr_set("refused: %s is %s now, not a regular file", target, kfile_kind_text(kind));
        return PLAT_ERROR;
    }
    if (!MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        kerr_win("MoveFileExA", target, GetLastError());
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

void kfile_out_remove(const char *temp) {
    DeleteFileA(temp);
}

// Ctrl-C, Ctrl-Break, the console closed: the temporaries go, then the
// next handler (the system's: the process ends) takes the event.
static BOOL WINAPI kfile_on_console(DWORD event) {
    (void)event;
    kfile_out_remove_open();
    return FALSE;
}

// 1 once the handler is set up; any thread.
static std::atomic<int> kfile_ends_caught;

void kfile_out_catch_ends(void) {
    if (!kfile_ends_caught.exchange(1))
        SetConsoleCtrlHandler(kfile_on_console, TRUE);
}

int plat_dir_out_check(const char *dir, int make) {
    if (dir == NULL || dir[0] == '\0') {
        kerr_set("CreateDirectoryA(): no folder name");
        return PLAT_ERROR;
    }
    int kind = kfile_look(dir, 1);
    if (kind == KFILE_MISSING && make) {
        if (!CreateDirectoryA(dir, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            kerr_win("CreateDirectoryA", dir, GetLastError());
            return PLAT_ERROR;
        }
        kind = kfile_look(dir, 1);
    }
    if (kind == KFILE_FAILED)
        return PLAT_ERROR;
    if (kind == KFILE_MISSING) {
        kerr_win("CreateFileA", dir, ERROR_PATH_NOT_FOUND);
        return PLAT_ERROR;
    }
    if (kind != KFILE_DIRECTORY && kind != KFILE_LINK) {
        kerr_set("refused: %s is %s, not a directory", dir, kfile_kind_text(kind));
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

FILE *plat_stdout_take(void) {
    if (kfile_stdout_claim() != PLAT_OK)
        return NULL;
    fflush(stdout);
    const int fd = _dup(1);
    if (fd < 0 || _dup2(2, 1) != 0) {
        kerr_set("%s(standard output): %s", fd < 0 ? "_dup" : "_dup2", strerror(errno));
        if (fd >= 0)
            _close(fd);
        return NULL;
    }
    _setmode(fd, _O_BINARY);
    FILE *f = _fdopen(fd, "wb");
    if (f == NULL) {
        kerr_set("_fdopen(standard output): %s", strerror(errno));
        _dup2(fd, 1); // back as it was
        _close(fd);
    }
    return f;
}
