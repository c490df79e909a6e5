// The server's record: one line per protocol event, flushed per line, so a
// test or a person can follow what the client sent. The form is documented
// in docs/peer-server.md.
#ifndef ZENDRAL_SERVER_RECORD_H
#define ZENDRAL_SERVER_RECORD_H

#include <stddef.h>
#include <stdint.h>

// Opens (truncates) the record file. NULL path: recording stays off.
// Returns 0, or -1 with a message on stderr.
int record_open(const char *path);
// 1 while a record file is open.
int record_enabled(void);
// Writes one line (the newline is added) and flushes it.
void record_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void record_close(void);

// FNV-1a, 64 bits, of the bytes: the record's fingerprint of a unit.
uint64_t record_fnv1a64(const uint8_t *bytes, size_t count);

#endif
