// Opening stream files for reading: regular files only.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

// Opens a path as a binary read stream and moves within a stream by 64-bit offsets. The type check
// runs on the open descriptor, not on the path, so a file swapped in between cannot pass for the
// checked one. Each failure sets the error text.
static_assert(sizeof(off_t) == 8, "64-bit file offsets");

FILE *plat_file_open_read(const char *path) {
    if (path == NULL || path[0] == '\0') {
        kerr_set("open(): no file name");
        return NULL;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer before we can refuse it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        kerr_sys("open", path, errno);
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        kerr_sys("fstat", path, errno);
        close(fd);
        return NULL;
    }
    // open() followed links, so a link to a regular file passes.
    if (!S_ISREG(st.st_mode)) {
        const char *what = S_ISDIR(st.st_mode)                            ? "a directory"
                           : S_ISFIFO(st.st_mode)                         ? "a FIFO"
                           : S_ISSOCK(st.st_mode)                         ? "a socket"
                           : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? "a device"
                                                                          : "not a regular file";
        kerr_set("open(%s): refused, %s is not a regular file", path, what);
        close(fd);
        return NULL;
    }
    // The flag served only the open; clear it and keep the other status flags.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        kerr_sys("fcntl", path, errno);
        close(fd);
        return NULL;
    }
    // On success the stream owns fd and fclose() closes it; on failure fd is still ours.
    FILE *f = fdopen(fd, "rb");
    if (f == NULL) {
        kerr_sys("fdopen", path, errno);
        close(fd);
        return NULL;
    }
    return f;
}

int plat_file_seek64(FILE *file, int64_t offset, int whence) {
    if (file == NULL) {
        kerr_set("fseeko: no file");
        return PLAT_ERROR;
    }
    // The cast keeps every bit, as off_t is asserted to be 64 bits.
    if (fseeko(file, (off_t)offset, whence) != 0) {
        kerr_sys("fseeko", "", errno);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}
