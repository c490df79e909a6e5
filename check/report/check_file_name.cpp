// zendral-check: safe file names for names that come from outside.
#include "check/report/check_file_name.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The hash suffix: "~" and eight hex digits.
#define FILE_NAME_TAG 9u

// 64-bit FNV-1a: cheap, and the same on every platform and run, so a name
// gets the same file name every time.
// `fold`: letters in one case, as Windows compares file names.
static uint64_t file_name_hash(const char *s, int fold) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (; *s; s++)
        h = (h ^ (unsigned char)(fold ? tolower((unsigned char)*s) : *s)) * 0x100000001b3ull;
    return h;
}

// A byte kept as it is: printable ASCII that no file system treats as a
// separator, wildcard or quote.
static int file_name_byte_ok(unsigned char c) {
    return c >= 0x20 && c < 0x7F && strchr("/\\:*?\"<>|", c) == NULL;
}

// 1 when the part before the first dot is a device name on Windows.
static int file_name_device(const char *s) {
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "COM", "LPT"};
    size_t stem = strcspn(s, ".");
    while (stem > 0 && s[stem - 1] == ' ')
        stem--;
    for (size_t i = 0; i < sizeof devices / sizeof devices[0]; i++) {
        const size_t n = i < 4 ? 3 : 4;
        if (stem != n)
            continue;
        int same = 1;
        for (size_t j = 0; j < 3; j++)
            same &= toupper((unsigned char)s[j]) == devices[i][j];
        if (same && (n == 3 || isdigit((unsigned char)s[3]) || (unsigned char)s[3] >= 0x80))
            return 1;
    }
    return 0;
}

int check_file_name(const char *name, char *out) {
    size_t n = 0;
    int changed = 0;
    const size_t keep = CHECK_FILE_NAME_MAX - FILE_NAME_TAG;
    for (const unsigned char *s = (const unsigned char *)name; *s; s++) {
        if (n == CHECK_FILE_NAME_MAX) {
            changed = 1; // cut: the tag needs room
            n = keep;
            break;
        }
        char c = file_name_byte_ok(*s) ? (char)*s : '_';
        if ((n == 0 && (c == '.' || c == ' ')) || (c == '.' && n > 0 && out[n - 1] == '.'))
            c = '_';
        changed |= c != (char)*s;
        out[n++] = c;
    }
    while (n > 0 && (out[n - 1] == '.' || out[n - 1] == ' ')) {
        out[n - 1] = '_';
        changed = 1;
    }
    out[n] = '\0';
    if (n == 0 || file_name_device(out)) {
        if (n >= keep)
            n = keep - 1;
        out[n] = '\0';
        memmove(out + 1, out, n + 1);
        out[0] = '_';
        n++;
        changed = 1;
    }
    if (n > keep && changed)
        n = keep;
    if (changed)
        snprintf(out + n, FILE_NAME_TAG + 1, "~%08x", (unsigned)(file_name_hash(name, 0) >> 32));
    return changed;
}

// 1 when `hash` is in the set; else adds it (when there is room) and
// returns 0.
static int file_names_seen(CheckFileNames *names, uint64_t hash) {
    hash = hash ? hash : 1;
    const uint32_t mask = names->capacity - 1;
    for (uint32_t i = (uint32_t)hash & mask;; i = (i + 1) & mask) {
        if (names->hashes[i] == hash)
            return 1;
        if (names->hashes[i] == 0) {
            names->hashes[i] = hash;
            names->count++;
            return 0;
        }
    }
}

// Keeps the set at most half full.
static int file_names_grow(CheckFileNames *names) {
    if (names->capacity != 0 && names->count < names->capacity / 2)
        return 0;
    const uint32_t capacity = names->capacity ? names->capacity * 2 : 64;
    uint64_t *hashes = (uint64_t *)calloc(capacity, sizeof *hashes);
    if (!hashes)
        return -1;
    CheckFileNames grown = {hashes, capacity, 0};
    for (uint32_t i = 0; i < names->capacity; i++)
        if (names->hashes[i])
            file_names_seen(&grown, names->hashes[i]);
    free(names->hashes);
    *names = grown;
    return 0;
}

int check_file_name_unique(CheckFileNames *names, const char *name, char *out) {
    check_file_name(name, out);
    char base[CHECK_FILE_NAME_SIZE];
    memcpy(base, out, sizeof base);
    for (uint32_t number = 2;; number++) {
        if (file_names_grow(names) != 0)
            return -1;
        // A hash seen before may be another name's (never for equal names,
        // nor for names Windows takes as equal): the cost is one more
        // suffix, never a file written twice.
        if (!file_names_seen(names, file_name_hash(out, 1)))
            return 0;
        char tag[16];
        const int t = snprintf(tag, sizeof tag, "~%u", number);
        size_t n = strlen(base);
        if (n + (size_t)t > CHECK_FILE_NAME_MAX)
            n = CHECK_FILE_NAME_MAX - (size_t)t;
        memcpy(out, base, n);
        memcpy(out + n, tag, (size_t)t + 1);
    }
}

void check_file_names_free(CheckFileNames *names) {
    free(names->hashes);
    memset(names, 0, sizeof *names);
}
