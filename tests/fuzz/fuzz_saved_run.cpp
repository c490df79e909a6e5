// A saved run (--save, --compare-run, --merge, -j's workers) with
// arbitrary bytes, read within small bounds: a run or a one-line message
// that starts with the file's name, never a crash, a read past a buffer or
// memory beyond what the lines there hold. What a read run holds then goes
// through what --merge and --compare-run do with it: the look-up by name,
// each stream's code from its verdict, the files its run could not write,
// and the bounds every count keeps.
#include "check/model/check_precedence.h"
#include "check/stored/check_save.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// The file the input goes through, in a folder of this process's own that
// goes when the process ends.
static char FuzzDir[] = "/tmp/fuzz-saved-run.XXXXXX";
static std::string FuzzPath;

static void fuzz_remove_dir(void) {
    remove(FuzzPath.c_str());
    rmdir(FuzzDir);
}

static const std::string &fuzz_file_path() {
    if (FuzzPath.empty()) {
        if (!mkdtemp(FuzzDir))
            abort();
        FuzzPath = std::string(FuzzDir) + "/run.txt";
        atexit(fuzz_remove_dir);
    }
    return FuzzPath;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = fuzz_file_path();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        abort();
    static const CheckSaveBounds bounds = {1u << 20, 2000, 100};
    CheckSavedRun saved;
    char why[1024];
    if (check_save_read_within(path.c_str(), &bounds, &saved, why, sizeof why) != 0) {
        if (strncmp(why, path.c_str(), path.size()) != 0 || strchr(why, '\n')) {
            fprintf(stderr, "message does not name the file in one line: %s\n", why);
            abort();
        }
        if (saved.streams || saved.stream_count)
            abort(); // a refused run holds nothing
        return 0;
    }
    if (saved.stream_count > bounds.streams || saved.head.whole_count > bounds.streams)
        abort();
    uint64_t pictures = 0;
    for (uint32_t i = 0; i < saved.stream_count; i++) {
        const CheckStreamResult *r = &saved.streams[i];
        pictures += r->picture_count;
        if (check_save_find(&saved, r->name.c_str()) == NULL)
            abort(); // every stream is found by its name
        if (!(r->seconds >= 0 && r->seconds <= 1e9))
            abort();
        const int code = check_exit_of_stream(r->verdict, r->code);
        if (r->verdict == CHECK_VERDICT_FAIL && code != CHECK_EXIT_FAULT)
            abort();
        if (check_exit_rank(code) >= CHECK_EXIT_RANK_COUNT)
            abort();
    }
    if (pictures > bounds.lines)
        abort(); // the picture lists hold only the lines that are there
    // A stream whose run could not write a file makes a merged run's exit 2
    // over a pass, as it made its own run's.
    uint64_t unwritten = 0;
    for (uint32_t i = 0; i < saved.stream_count; i++)
        unwritten += saved.streams[i].unwritten;
    CheckRunResult merged = CheckRunResult();
    merged.stream_count = saved.stream_count;
    merged.streams = saved.streams;
    if ((check_exit_with_unwritten(CHECK_EXIT_OK, &merged) == CHECK_EXIT_USAGE) != (unwritten > 0))
        abort();
    merged.streams = NULL;
    check_save_free(&saved);
    return 0;
}
