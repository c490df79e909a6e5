// -j's lowered jobs: check_proc_lower on a child started as -j starts its
// workers (this program again, which waits for the end of its stdin): it
// goes lower by the steps asked, at most to the lowest niceness (Windows:
// below normal), and a child that runs as low or lower already is left
// alone, never raised.
#include "check/run/check_process.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// Started with this set, the program is the child: it waits until its
// stdin ends, then ends, before any test runs.
const char *const kChildVariable = "ZENDRAL_TEST_LOWER_CHILD";

[[maybe_unused]] const int kChild = [] {
    if (!getenv(kChildVariable))
        return 0;
    while (getchar() != EOF) {
    }
    exit(0);
}();

// A child of this program, piped as -j's workers are.
bool start_child(CheckProc *p) {
    char self[4096], why[512] = "";
    if (check_proc_self(self, sizeof self) != 0)
        return false;
    char *argv[] = {self, NULL};
#ifdef _WIN32
    SetEnvironmentVariableA(kChildVariable, "1");
    const int rc = check_proc_start(argv, "lower", 1, NULL, NULL, p, why, sizeof why);
    SetEnvironmentVariableA(kChildVariable, NULL);
#else
    setenv(kChildVariable, "1", 1);
    const int rc = check_proc_start(argv, "lower", 1, NULL, NULL, p, why, sizeof why);
    unsetenv(kChildVariable);
#endif
    EXPECT_EQ(rc, 0) << why;
    return rc == 0;
}

#ifdef _WIN32
// The child's priority class.
int priority(CheckProc *p) {
    return (int)GetPriorityClass((HANDLE)p->os);
}

void set_priority(CheckProc *p, int value) {
    SetPriorityClass((HANDLE)p->os, (DWORD)value);
}

int own_priority(void) {
    return (int)GetPriorityClass(GetCurrentProcess());
}
#else
// The child's niceness (its group's least).
int priority(CheckProc *p) {
    errno = 0;
    const int nice = getpriority(PRIO_PGRP, (id_t)p->group);
    return nice == -1 && errno != 0 ? -100 : nice;
}

void set_priority(CheckProc *p, int value) {
    setpriority(PRIO_PGRP, (id_t)p->group, value);
}

int own_priority(void) {
    return getpriority(PRIO_PROCESS, 0);
}
#endif

TEST(ProcLower, GoesLowerNeverHigher) {
    const int own = own_priority();
#ifdef _WIN32
    if (own != NORMAL_PRIORITY_CLASS)
        GTEST_SKIP() << "runs at priority class " << own;
    const struct {
        const char *what;
        int before, by, after; // before 0: as started
    } cases[] = {
        {"as started", 0, 10, BELOW_NORMAL_PRIORITY_CLASS},
        {"below normal already", BELOW_NORMAL_PRIORITY_CLASS, 10, BELOW_NORMAL_PRIORITY_CLASS},
        // Lower than asked already: not raised to below normal.
        {"idle already", IDLE_PRIORITY_CLASS, 10, IDLE_PRIORITY_CLASS},
    };
#else
    if (own > 0)
        GTEST_SKIP() << "runs at niceness " << own;
    const struct {
        const char *what;
        int before, by, after; // before -1: as started
    } cases[] = {
        {"as started", -1, 10, 10},
        {"by 5", -1, 5, 5},
        // Niceness ends at 19.
        {"by 30", -1, 30, 19},
        {"as low already", 10, 10, 10},
        // Lower than asked already: not raised to 10.
        {"lower already", 15, 10, 15},
    };
#endif
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CheckProc p;
        if (!start_child(&p))
            continue;
        if (c.before > 0)
            set_priority(&p, c.before);
        check_proc_lower(&p, c.by);
        EXPECT_EQ(priority(&p), c.after);
        check_proc_stop(&p); // its stdin ends: it ends by itself
        EXPECT_EQ(p.exit_code, 0);
        // Once it has ended, nothing is left to lower, and nothing fails.
        check_proc_lower(&p, c.by);
    }
}

} // namespace
