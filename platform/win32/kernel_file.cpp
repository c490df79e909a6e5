// Opening stream files for reading: regular files only.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>

#include "platform/win32/kernel_internal.h"

// Ownership passes from the handle to a descriptor to the returned stream, so the caller's fclose
// releases all three. On failure it returns NULL with the message set and nothing left open.
FILE *plat_file_open_read(const char *path) {
    if (path == NULL || path[0] == '\0') {
        kerr_set("CreateFileA(): no file name");
        return NULL;
    }
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory open too, so that it is
    // refused by what it is rather than by a vague access error.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        kerr_win("CreateFileA", path, GetLastError());
        return NULL;
    }
    // Asking the open handle, not the path, means the object checked is the very one that will be
    // read.
    DWORD type = GetFileType(h);
    const char *what = NULL;
    BY_HANDLE_FILE_INFORMATION info;
    // The order matters: file information is queried only for disk files, and info is read only
    // once that query has succeeded. what stays NULL only for an accepted file.
    if (type == FILE_TYPE_CHAR)
        what = "a device";
    else if (type == FILE_TYPE_PIPE)
        what = "a pipe";
    else if (type != FILE_TYPE_DISK)
        what = "not a regular file";
    else if (!GetFileInformationByHandle(h, &info))
        what = "of unknown kind, which";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        what = "a directory";
    if (what != NULL) {
        kerr_set("CreateFileA(%s): refused, %s is not a regular file", path, what);
        CloseHandle(h);
        return NULL;
    }
    // From here the descriptor owns h, so later failures must close fd and not h as well. Binary
    // mode keeps stream offsets equal to file bytes.
    int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        kerr_set("_open_osfhandle(%s): %s", path, strerror(errno));
        CloseHandle(h);
        return NULL;
    }
    FILE *f = _fdopen(fd, "rb");
    if (f == NULL) {
        kerr_set("_fdopen(%s): %s", path, strerror(errno));
        _close(fd); // closes the handle too
        return NULL;
    }
    return f;
}

// Takes a 64-bit offset because long, which fseek uses, has 32 bits on Windows and cannot reach
// past 2 GB.
int plat_file_seek64(FILE *file, int64_t offset, int whence) {
    if (file == NULL) {
        kerr_set("_fseeki64: no file");
        return PLAT_ERROR;
    }
    if (_fseeki64(file, offset, whence) != 0) {
        kerr_set("_fseeki64(%lld): %s", (long long)offset, strerror(errno));
        return PLAT_ERROR;
    }
    return PLAT_OK;
}
