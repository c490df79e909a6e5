// zendral-check: names from outside (a stream's file name, a suite's vector
// names) made into file names that stay inside the folder they are put in.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_FILE_NAME_H
#define ZENDRAL_CHECK_REPORT_CHECK_FILE_NAME_H

#include <stddef.h>
#include <stdint.h>

// Longest file name made, in bytes without the NUL: what is added to it
// ("-picture-000000.png") still fits the 255 bytes Linux and Windows allow.
#define CHECK_FILE_NAME_MAX 120u
// Capacity of a file name buffer, with the NUL.
#define CHECK_FILE_NAME_SIZE (CHECK_FILE_NAME_MAX + 1u)

// Reduces `name` to a safe file name in `out` (CHECK_FILE_NAME_SIZE bytes):
// printable ASCII but / \ : * ? " < > |; no leading dot or space, no "..",
// no trailing dot or space, no Windows device name (CON, NUL, COM1, ...),
// never empty, at most CHECK_FILE_NAME_MAX bytes. Every other byte becomes
// "_". A name that had to change, or be cut, gets "~" and eight hex digits
// of a hash of the whole name, so two names that reduce alike still differ.
// A plain name is kept as it is. Returns 1 when the name changed, else 0.
int check_file_name(const char *name, char *out);

// The file names one run has handed out, so that none is handed out twice.
typedef struct CheckFileNames {
    uint64_t *hashes;  // open addressing; 0 is a free slot
    uint32_t capacity; // slots, a power of two, or 0
    uint32_t count;    // names handed out
} CheckFileNames;

// check_file_name, then "~2", "~3", ... until the name is new in `names`
// (letters compared in one case, as Windows compares file names).
// Returns 0, or -1 when memory runs out (`out` still holds a safe name).
int check_file_name_unique(CheckFileNames *names, const char *name, char *out);
void check_file_names_free(CheckFileNames *names);

#endif
