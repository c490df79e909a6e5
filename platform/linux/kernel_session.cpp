// What a session's processes left in /dev/shm once none of them lives.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

int plat_session_remove_objects(const char *session) {
    const char *problem = plat_object_session_problem(session);
    if (problem != NULL) {
        kerr_set("plat_session_remove_objects(%.40s): %s", session, problem);
        return PLAT_ERROR;
    }
    // A session name holds no '.', so the prefix names this session only.
    char prefix[KNAME_SESSION_MAX + 32];
    const int n = snprintf(prefix, sizeof prefix, "kobj.%u.%s.", (unsigned)geteuid(), session);
    DIR *dir = opendir("/dev/shm");
    if (dir == NULL) {
        kerr_sys("opendir", "/dev/shm", errno);
        return PLAT_ERROR;
    }
    int removed = 0;
    while (struct dirent *e = readdir(dir)) {
        if (strncmp(e->d_name, prefix, (size_t)n) != 0)
            continue;
        struct stat st;
        // Only this user's plain files: nothing a name could lead elsewhere.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        removed += unlinkat(dirfd(dir), e->d_name, 0) == 0;
    }
    closedir(dir);
    return removed;
}
