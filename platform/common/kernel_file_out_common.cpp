// File output: a temporary beside the target, renamed onto it when whole.
// The rules every backend shares (the temporary's name, the table of open
// temporaries an interruption removes, open, commit and abandon); each
// backend supplies how a target is looked at, created, renamed and removed.
#include <atomic>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform/common/kernel_common.h"

// Longest last component of a temporary's name, in bytes (file systems
// allow 255): the target's part is cut to leave room for ".XXXXXX.part".
#define KFILE_NAME_MAX 255u
#define KFILE_SUFFIX ".part"
#define KFILE_RANDOM_CHARS 6u

// Temporaries an interruption removes: at most this many open at once (one
// beyond is still written and renamed, only not removed on a signal), each
// name at most KFILE_OPEN_PATH - 1 bytes.
#define KFILE_OPEN_SLOTS 32u
#define KFILE_OPEN_PATH 4096u

// Slot states: free, being filled by its claimer, holding a live name.
enum { KFILE_SLOT_FREE = 0, KFILE_SLOT_FILLING = 1, KFILE_SLOT_LIVE = 2 };

// The open temporaries; any thread claims and frees a slot through its
// state, the interruption handlers read the live ones. A slot also keeps
// the process that made it: a forked child holds a copy of the table, and
// its interruption must not remove its parent's files.
static std::atomic<int> kfile_slot_state[KFILE_OPEN_SLOTS];
static char kfile_slot_path[KFILE_OPEN_SLOTS][KFILE_OPEN_PATH];
static uint32_t kfile_slot_pid[KFILE_OPEN_SLOTS];

// Seed of the temporaries' random part; any thread.
static std::atomic<uint64_t> kfile_counter;

// splitmix64: spreads the counter, time and process id over the name.
static uint64_t kfile_random(void) {
    uint64_t x = kfile_counter.fetch_add(0x9E3779B97F4A7C15ull) + plat_monotonic_ns() +
                 ((uint64_t)plat_process_id() << 32);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

char *kfile_temp_name(const char *target, size_t base_at) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const size_t room = KFILE_NAME_MAX - 1 - KFILE_RANDOM_CHARS - (sizeof KFILE_SUFFIX - 1);
    const size_t base = strlen(target + base_at);
    const size_t keep = base_at + (base < room ? base : room);
    char *name = (char *)malloc(keep + 1 + KFILE_RANDOM_CHARS + sizeof KFILE_SUFFIX);
    if (name == NULL)
        return NULL;
    memcpy(name, target, keep);
    char *at = name + keep;
    *at++ = '.';
    uint64_t r = kfile_random();
    for (uint32_t i = 0; i < KFILE_RANDOM_CHARS; i++, r /= sizeof digits - 1)
        *at++ = digits[r % (sizeof digits - 1)];
    memcpy(at, KFILE_SUFFIX, sizeof KFILE_SUFFIX);
    return name;
}

// Keeps a temporary's name for the interruption handlers (when it fits).
static void kfile_open_add(const char *temp) {
    const size_t n = strlen(temp);
    if (n >= KFILE_OPEN_PATH)
        return;
    for (uint32_t i = 0; i < KFILE_OPEN_SLOTS; i++) {
        int expected = KFILE_SLOT_FREE;
        if (kfile_slot_state[i].compare_exchange_strong(expected, KFILE_SLOT_FILLING)) {
            memcpy(kfile_slot_path[i], temp, n + 1);
            kfile_slot_pid[i] = plat_process_id();
            kfile_slot_state[i].store(KFILE_SLOT_LIVE);
            return;
        }
    }
}

// Forgets a temporary's name: it is renamed or removed now.
static void kfile_open_drop(const char *temp) {
    for (uint32_t i = 0; i < KFILE_OPEN_SLOTS; i++) {
        if (kfile_slot_state[i].load() != KFILE_SLOT_LIVE || strcmp(kfile_slot_path[i], temp) != 0)
            continue;
        int expected = KFILE_SLOT_LIVE;
        if (kfile_slot_state[i].compare_exchange_strong(expected, KFILE_SLOT_FREE))
            return;
    }
}

void kfile_out_remove_open(void) {
    const uint32_t self = plat_process_id();
    for (uint32_t i = 0; i < KFILE_OPEN_SLOTS; i++)
        if (kfile_slot_state[i].load() == KFILE_SLOT_LIVE && kfile_slot_pid[i] == self)
            kfile_out_remove(kfile_slot_path[i]);
}

int plat_file_out_open(PlatFileOut *out, const char *path, unsigned flags) {
    memset(out, 0, sizeof *out);
    if (path == NULL || path[0] == '\0') {
        kerr_set("open(): no file name");
        return PLAT_ERROR;
    }
    if ((flags & PLAT_FILE_OUT_DASH) && strcmp(path, "-") == 0) {
        out->file = plat_stdout_take();
        return out->file ? PLAT_OK : PLAT_ERROR;
    }
    KfileTarget t;
    memset(&t, 0, sizeof t);
    if (kfile_out_target(path, &t) != PLAT_OK)
        return PLAT_ERROR;
    kfile_out_catch_ends();
    char *temp = NULL;
    FILE *f = kfile_out_create(&t, &temp);
    if (f == NULL) {
        free(t.path);
        return PLAT_ERROR;
    }
    kfile_open_add(temp);
    out->file = f;
    out->target = t.path;
    out->temp = temp;
    return PLAT_OK;
}

// Removes the temporary (if any) and frees what *out holds.
static void kfile_out_clear(PlatFileOut *out) {
    if (out->temp) {
        kfile_open_drop(out->temp);
        kfile_out_remove(out->temp);
    }
    free(out->temp);
    free(out->target);
    memset(out, 0, sizeof *out);
}

int plat_file_out_commit(PlatFileOut *out) {
    if (out->file == NULL) {
        kerr_set("write(%s): the file is not open", out->target ? out->target : "");
        kfile_out_clear(out);
        return PLAT_ERROR;
    }
    int err = 0;
    if (fflush(out->file) != 0 || ferror(out->file))
        err = errno ? errno : EIO;
    if (fclose(out->file) != 0 && err == 0)
        err = errno ? errno : EIO;
    out->file = NULL;
    if (err != 0) {
        kerr_call("write", out->target ? out->target : "standard output", strerror(err));
        kfile_out_clear(out);
        return PLAT_ERROR;
    }
    if (out->target == NULL) { // standard output: nothing to rename
        kfile_out_clear(out);
        return PLAT_OK;
    }
    kfile_open_drop(out->temp);
    if (kfile_out_rename(out->temp, out->target) != PLAT_OK) {
        kfile_out_clear(out);
        return PLAT_ERROR;
    }
    free(out->temp); // it is the target now
    out->temp = NULL;
    kfile_out_clear(out);
    return PLAT_OK;
}

void plat_file_out_abandon(PlatFileOut *out) {
    if (out->file)
        fclose(out->file);
    out->file = NULL;
    kfile_out_clear(out);
}

// 1 once standard output was handed to an output; any thread.
static std::atomic<int> kfile_stdout_taken;

int kfile_stdout_claim(void) {
    if (kfile_stdout_taken.exchange(1)) {
        kerr_set("-: standard output is taken by another output already");
        return PLAT_ERROR;
    }
    return PLAT_OK;
}
