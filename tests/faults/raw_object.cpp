// Raw writes to the named objects' files, for the hostile-peer tests.
#include "tests/faults/raw_object.h"

#include <fcntl.h>
#include <unistd.h>

// The uid is the caller's effective one: as root, session "s1" and name "Word0" give
// /dev/shm/kobj.0.s1.Word0.
std::string raw_object_path(const std::string &session, const std::string &name) {
    return "/dev/shm/kobj." + std::to_string(geteuid()) + "." + session + "." + name;
}

// Without O_CREAT an absent object gives -1 and is not created. The write changes the word but
// wakes no futex sleeper.
int raw_event_store(const std::string &session, const std::string &name, uint32_t value) {
    int fd = open(raw_object_path(session, name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = pwrite(fd, &value, sizeof value, RAW_EVENT_STATE_OFFSET);
    close(fd);
    return n == (ssize_t)sizeof value ? 0 : -1;
}

// The wider result keeps 0xFFFFFFFF, returned as 4294967295, apart from the -1 of a failed or
// short read.
int64_t raw_event_load(const std::string &session, const std::string &name) {
    int fd = open(raw_object_path(session, name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    uint32_t value = 0;
    ssize_t n = pread(fd, &value, sizeof value, RAW_EVENT_STATE_OFFSET);
    close(fd);
    return n == (ssize_t)sizeof value ? (int64_t)value : -1;
}

// A process that has the file mapped gets SIGBUS when it touches a page wholly past the new end.
int raw_object_cut(const std::string &session, const std::string &name, uint64_t size) {
    int fd = open(raw_object_path(session, name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = ftruncate(fd, (off_t)size);
    close(fd);
    return rc;
}
