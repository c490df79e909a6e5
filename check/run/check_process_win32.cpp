// zendral-check -j on Windows: not in this build (check_process.h). The
// serial run, --shard, --merge and the selection options work as on Linux.
#include "check/run/check_process.h"

#include <string.h>

const char *check_proc_unsupported(void) {
    return "-j, --server-cmd and --sessions need a Linux build of zendral-check; on Windows "
           "use --shard K/N with one server per zendral-check and --merge";
}

int check_proc_start(char *const argv[], const char *session, int piped, const char *out_path,
                     const char *err_path, CheckProc *p, char *why, size_t why_size) {
    (void)argv, (void)session, (void)piped, (void)out_path, (void)err_path;
    memset(p, 0, sizeof *p);
    snprintf(why, why_size, "%s", check_proc_unsupported());
    return -1;
}

int check_proc_ended(CheckProc *p) {
    (void)p;
    return 1;
}

void check_proc_stop(CheckProc *p) {
    (void)p;
}

void check_proc_terminate_all(void) {}

int check_proc_temp_dir(char *out, size_t size, char *why, size_t why_size) {
    (void)out, (void)size;
    snprintf(why, why_size, "%s", check_proc_unsupported());
    return -1;
}

void check_proc_remove_dir(const char *dir) {
    (void)dir;
}

int check_proc_self(char *out, size_t size) {
    (void)out, (void)size;
    return -1;
}

void check_proc_catch_interrupt(void) {}

int check_proc_interrupted(void) {
    return 0;
}
