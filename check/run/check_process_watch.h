// zendral-check -j on Linux: what check_process_posix.cpp tells the watcher
// (check_process_watch.cpp; check_proc_watch_begin in check_process.h).
#ifndef ZENDRAL_CHECK_RUN_CHECK_PROCESS_WATCH_H
#define ZENDRAL_CHECK_RUN_CHECK_PROCESS_WATCH_H

#include <sys/types.h>

// A process group was started; `session`: a server's session, whose
// leftovers the watcher removes once it has stopped the group (NULL for a
// worker). Nothing while no watcher runs. Any thread.
void check_proc_watch_add(pid_t group, const char *session);

// Nothing of the group is left (its session's leftovers are the run's to
// remove). Any thread.
void check_proc_watch_remove(pid_t group);

#endif
