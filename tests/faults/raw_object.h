// A hostile peer's hands on the named objects: the /dev/shm file of an
// object opened directly and written as docs/wire-format.md lays it out,
// outside the platform layer's rules (any state word, any size).
#ifndef ZENDRAL_TESTS_FAULTS_RAW_OBJECT_H
#define ZENDRAL_TESTS_FAULTS_RAW_OBJECT_H

#include <stdint.h>
#include <string>

// /dev/shm path of object `name` of `session` for this user.
std::string raw_object_path(const std::string &session, const std::string &name);

// The byte every creator, opener and closer locks briefly (the guard).
#define RAW_GUARD_BYTE 1

// Byte offset of an event's state word in its file.
#define RAW_EVENT_STATE_OFFSET 12

// Writes `value` into the state word of the named event (a plain store, as
// a peer that counts up or a stray write would). 0, or -1.
int raw_event_store(const std::string &session, const std::string &name, uint32_t value);

// Reads the state word; -1 when it cannot be read.
int64_t raw_event_load(const std::string &session, const std::string &name);

// Cuts the object's file to `size` bytes (ftruncate). 0, or -1.
int raw_object_cut(const std::string &session, const std::string &name, uint64_t size);

#endif
