// zendral-check --worker: one of -j's workers. Its parent starts it with
// the run's own command line, in the object session of its server, and
// sends one line per item: "<item number> <result file>". The worker runs
// the item, writes its result there as --save does and answers with
//   CHECK_WORKER_MARK <item number> <link> <stderr bytes> <unwritten>
// on stdout, after whatever the session printed there: <link> is 1 when
// the link cannot be used again (the worker then ends), <stderr bytes> how
// much its stderr file holds, so that the parent passes on each item's
// messages in suite order, <unwritten> how many of the item's files (its
// --png pictures) it could not write in this attempt at the item.
#include "check/run/check_worker.h"

#include "check/report/check_report.h"
#include "check/run/check_images.h"
#include "check/run/check_state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

// Bytes written to stderr so far: its size when it is a file, else 0.
static long long check_worker_err_bytes(void) {
    fflush(stderr);
    struct stat st;
    return fstat(2, &st) == 0 ? (long long)st.st_size : 0;
}

// Writes item i's result (one stream) to `path`. 0, or -1 with a message.
static int check_worker_save(const CheckRunState *st, uint32_t i, const char *path) {
    CheckRunResult one = st->run;
    one.stream_count = 1;
    one.streams = &st->run.streams[i];
    char why[CHECK_REASON_SIZE];
    if (check_save_write(path, &one, why, sizeof why) != 0) {
        fprintf(stderr, "zendral-check: worker: %s\n", why);
        return -1;
    }
    // The pictures --html shows go beside it.
    const std::string images = std::string(path) + ".images";
    if (check_images_write(images.c_str(), &st->run.streams[i]) != 0) {
        fprintf(stderr, "zendral-check: worker: %s could not be written\n", images.c_str());
        return -1;
    }
    return 0;
}

void check_worker_session_begins(uint32_t i) {
    fflush(stdout);
    printf("%s %u\n", CHECK_WORKER_BEGIN, i);
    fflush(stdout);
}

int check_worker_run(CheckRunState *st) {
#ifdef _WIN32
    // Plain LF on the pipes and in the stderr file: the parent passes the
    // bytes on through its own streams, which add the console's CR.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
#endif
    char line[CHECK_PATH_SIZE + 32];
    int result = CHECK_EXIT_OK;
    while (fgets(line, sizeof line, stdin)) {
        unsigned item = 0;
        int at = 0;
        if (sscanf(line, "%u %n", &item, &at) != 1 || at == 0 || item >= st->plan.count) {
            fprintf(stderr, "zendral-check: worker: not an item line: %.80s\n", line);
            return CHECK_EXIT_USAGE;
        }
        char *path = line + at;
        path[strcspn(path, "\r\n")] = '\0';
        CheckLinkState link = CHECK_LINK_CLEAN;
        // An item sent again (--retries) counts its files anew: the parent
        // adds each answer's count to the earlier ones.
        st->run.streams[item].unwritten = 0;
        const int code = check_run_item(st, item, &link);
        result = check_worse(result, code);
        if (check_worker_save(st, item, path) != 0)
            return CHECK_EXIT_USAGE;
        fflush(stdout);
        printf("%s %u %d %lld %u\n", CHECK_WORKER_MARK, item, link == CHECK_LINK_UNUSABLE,
               check_worker_err_bytes(), st->run.streams[item].unwritten);
        fflush(stdout);
        if (link == CHECK_LINK_UNUSABLE)
            break;
    }
    return result;
}
