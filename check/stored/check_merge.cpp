// zendral-check --merge: the runs written by --save read back and every
// stream put in its place of the whole run. A stream of the whole run that
// no file holds is an error, never a pass.
#include "check/stored/check_merge.h"

#include "check/model/check_exit.h"

#include <stdio.h>
#include <string.h>

// Joins saved runs into one result in two steps: the first loads the files and checks them against
// each other, the second moves each stream to the place its run_index names. Both work on the same
// `runs` array, so the second relies on the first having returned CHECK_EXIT_OK. *count must be 0
// on entry because each file's streams are added to it. A failed read leaves the runs already
// loaded in `runs`, still owning their memory.
int check_merge_read(const CheckStreamArg *files, uint32_t file_count, CheckSavedRun *runs,
                     uint32_t *total, uint32_t *count, std::string *suite_name) {
    for (uint32_t f = 0; f < file_count; f++) {
        char why[CHECK_REASON_SIZE];
        const char *path = files[f].path;
        if (check_save_read(path, &runs[f], why, sizeof why) != 0) {
            fprintf(stderr, "zendral-check: --merge: %s\n", why);
            return CHECK_EXIT_USAGE;
        }
        const CheckSavedRun *run = &runs[f];
        if (!run->detailed && run->stream_count > 0) {
            fprintf(stderr,
                    "zendral-check: --merge: %s has no detail lines (an older zendral-check "
                    "wrote it); run it again with this one's --save\n",
                    path);
            return CHECK_EXIT_USAGE;
        }
        if (f > 0 && run->head.whole_count != *total) {
            fprintf(stderr,
                    "zendral-check: --merge: %s is a part of a run of %u streams, %s of %u: not "
                    "the same run\n",
                    path, run->head.whole_count, files[0].path, *total);
            return CHECK_EXIT_USAGE;
        }
        // Each file is within the bounds; together they must be too, as
        // the merged run is one run.
        if (run->stream_count > CHECK_SAVE_MAX_STREAMS - *count) {
            // Subtracting from the limit cannot wrap, as *count stays at or below it after each
            // accepted file. With 30000 streams held, a file of 20000 still fits and one of 20001
            // is refused.
            fprintf(stderr,
                    "zendral-check: --merge: the files up to %s hold more than %u streams, the "
                    "most a run may hold\n",
                    path, CHECK_SAVE_MAX_STREAMS);
            return CHECK_EXIT_USAGE;
        }
        *total = run->head.whole_count;
        *count += run->stream_count;
        if (f == 0)
            *suite_name = run->head.suite_name;
    }
    return CHECK_EXIT_OK;
}

int check_merge_place(const CheckStreamArg *files, uint32_t file_count, CheckSavedRun *runs,
                      CheckRunResult *out) {
    for (uint32_t f = 0; f < file_count; f++)
        for (uint32_t i = 0; i < runs[f].stream_count; i++) {
            CheckStreamResult *r = &runs[f].streams[i];
            // The range test comes first so that a name is read only inside the array. Indexes
            // count from 0 but the message from 1: index 4 in a run of 4 is reported as number 5.
            if (r->run_index >= out->stream_count || out->streams[r->run_index].name[0]) {
                fprintf(stderr,
                        "zendral-check: --merge: %s: stream %s is number %u of the run, which "
                        "%s\n",
                        files[f].path, r->name.c_str(), r->run_index + 1,
                        r->run_index >= out->stream_count ? "has fewer" : "another file holds too");
                return CHECK_EXIT_USAGE;
            }
            // The assignment copies the pointers as well; unless the source's are cleared,
            // check_save_free on that run would free memory the merged run now holds.
            out->streams[r->run_index] = *r;
            r->pictures = NULL; // now the merged run's
            r->path = NULL;
        }
    for (uint32_t i = 0; i < out->stream_count; i++) {
        CheckStreamResult *r = &out->streams[i];
        if (r->name[0])
            continue;
        check_set_text(&r->name, "(stream %u of %u)", i + 1, out->stream_count);
        r->verdict = CHECK_VERDICT_ERROR;
        r->code = CHECK_EXIT_FAULT;
        // The zeroed place would otherwise name picture 0 as its first difference.
        r->first_diff = -1;
        r->run_index = i;
        r->expectation = "none";
        r->reason = "not run: no file given to --merge holds it (a shard's run is missing)";
    }
    return CHECK_EXIT_OK;
}
