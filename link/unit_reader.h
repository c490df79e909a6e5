// The unit reader: cuts StreamFile at every 00 00 01 start code and writes
// one unit per call straight into the caller's area (the shared UnitArea).
//
// A unit is the start code 00 00 01 followed by every byte up to the next
// start code or the end of the file; bytes before the first start code are
// never delivered. The file is read in blocks of 8,000,000 bytes into one
// static buffer; the first start code must be complete within the first
// 7,999,999 bytes of the file.
//
// Only the feeder thread uses the reader; its state is not locked.
#ifndef ZENDRAL_LINK_UNIT_READER_H
#define ZENDRAL_LINK_UNIT_READER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Size of one read block, in bytes (8,000,000 decimal, not 8 MiB).
#define UNIT_READ_BLOCK 8000000u
// The first start code must be complete within this many bytes of the file.
#define UNIT_SEARCH_LIMIT 7999999u
// Bytes of a start code.
#define UNIT_START_CODE_BYTES 3u

// The stream file of the running session, opened for binary reading and
// closed by the feeder thread; NULL between sessions. The reader only seeks
// and reads it. Owned by the feeder thread.
extern FILE *StreamFile;

// Primes the reader for a new pass over StreamFile: look for the first start
// code again, seek to byte 0 and fill the buffer afresh. The end flag is left
// as it is; the search clears it.
void RewindUnitReader(void);

// Writes the next unit into area[0 ..] and its byte count into *length_word
// and returns 0; returns -1 when there is none (no start code within the
// limit, or the last unit has been delivered), leaving *length_word alone.
//
// Besides the unit, the area receives: while the first start code is
// searched for, every byte examined (from position 0); behind a unit that
// ends at a start code, the bytes of that start code, not counted.
//
// Nothing is ever written at or beyond area[capacity] (capacity >= 3). A unit
// whose start code behind it does not fit gets only the start code bytes that
// fit. A unit longer than `capacity` is cut: its first `capacity` bytes are
// delivered with *length_word = capacity, the rest of it is skipped up to the
// next start code, and the units after it come as usual.
int32_t ReadNextUnit(uint8_t *area, size_t capacity, uint32_t *length_word);

#endif
