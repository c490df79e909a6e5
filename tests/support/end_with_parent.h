// A child process a test forks ends with the test program: ctest's time-out
// kills the program, a failed assertion may skip the test's own cleanup,
// and a server or client left running would outlive the test.
#ifndef ZENDRAL_TESTS_SUPPORT_END_WITH_PARENT_H
#define ZENDRAL_TESTS_SUPPORT_END_WITH_PARENT_H

#ifndef _WIN32
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

// In the forked child, before exec (and after any change of user, which
// clears it): SIGTERM when the parent's forking thread ends, so a server
// still removes its objects. `parent`: getpid() before the fork. Ends the
// child at once when the parent has gone already. Async-signal-safe.
inline void test_end_with_parent(pid_t parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
        _exit(125);
}
#endif

#endif
