// Start-code unit reader.
//
// The results and every byte written into the area are those of the plain
// byte-at-a-time form (take a byte, write it, test the last three bytes
// written), but the bytes are handled in spans: a span of the read buffer is
// scanned for the next 00 00 01 and copied into the area in the same pass
// (link/unit_scan.h). The refill of the read buffer happens exactly where the plain form
// takes its next byte, so short fills and the end of the data behave alike.
#include "link/unit_reader.h"

#include "link/unit_scan.h"

#include "platform/kernel.h"

#include <string.h>

FILE *StreamFile;

// One block of the file. Feeder thread only.
static uint8_t reader_buffer[UNIT_READ_BLOCK];
// Bytes of the current block read so far, 0 .. UNIT_READ_BLOCK. Once the
// block is complete this is the valid-byte count of the block.
static uint32_t reader_valid;
// 1 once the current block is complete: full, or cut short by the end of
// the file (or a read error), after which it is never read into again.
static uint32_t reader_block_complete;
// Index of the next byte to take, 0 .. UNIT_READ_BLOCK.
static uint32_t reader_cursor;
// 1 until the first start code of the stream has been found.
static uint32_t reader_searching;
// 1 once the unit that runs to the end of the file has been delivered.
static uint32_t reader_end;

// A block is read in pieces of this many bytes, each when the scan reaches
// it, so that the scan and the copy find the bytes still in the cache
// instead of going back to memory for the whole 8,000,000-byte block. The
// block, its boundaries and its valid-byte count are those of one fread of
// the whole block: a piece that comes short completes the block there, as a
// short fill would.
#define READER_PIECE 500000u
static_assert(UNIT_READ_BLOCK % READER_PIECE == 0, "pieces tile the block");

// Reads the next piece of the current block; the bytes it added.
static uint32_t reader_read_piece(void) {
    if (StreamFile == NULL) {
        reader_block_complete = 1;
        return 0;
    }
    uint32_t want = UNIT_READ_BLOCK - reader_valid;
    if (want > READER_PIECE) {
        want = READER_PIECE;
    }
    uint32_t got = (uint32_t)fread(reader_buffer + reader_valid, 1, want, StreamFile);
    reader_valid += got;
    if (got < want || reader_valid == UNIT_READ_BLOCK) {
        reader_block_complete = 1;
    }
    return got;
}

// Starts filling the buffer afresh with a new block.
static void reader_fill(void) {
    reader_valid = 0;
    reader_block_complete = 0;
    reader_read_piece();
}

void RewindUnitReader(void) {
    reader_searching = 1;
    if (StreamFile != NULL) {
        plat_file_seek64(StreamFile, 0, SEEK_SET);
    }
    reader_fill();
    reader_cursor = 0;
}

// Bytes that can be taken at the cursor now, reading on into the block or
// refilling the buffer when a full block has been used up. 0 means the data
// has ended: a short block is the end of the file, and a refill that gives
// nothing leaves the cursor at the end of the buffer (so the next take tries
// a refill again, as the plain form does).
static uint32_t reader_available(void) {
    for (;;) {
        if (reader_cursor < reader_valid) {
            return reader_valid - reader_cursor;
        }
        if (!reader_block_complete) {
            reader_read_piece();
            continue;
        }
        if (reader_cursor < UNIT_READ_BLOCK) {
            return 0;
        }
        reader_fill();
        if (reader_valid == 0) {
            return 0;
        }
        reader_cursor = 0;
    }
}

// Scans the next *avail bytes at the cursor, copying them to virtual
// position pos of the area; positions at or beyond capacity are scanned but
// not written. A span that would cross the capacity is shortened to end
// there (*avail is updated). Returns the index of the hit, or *avail.
static uint32_t reader_step(uint8_t *area, size_t capacity, uint64_t pos, uint32_t *avail,
                            uint8_t prev2, uint8_t prev1) {
    const uint8_t *src = reader_buffer + reader_cursor;
    if (pos >= capacity) {
        return unit_scan(NULL, src, *avail, prev2, prev1);
    }
    if (pos + *avail > capacity) {
        *avail = (uint32_t)(capacity - pos);
    }
    return unit_scan(area + pos, src, *avail, prev2, prev1);
}

// The last two bytes written once `count` more bytes from src have followed
// the pair (*prev2, *prev1).
static void reader_shift(const uint8_t *src, uint32_t count, uint8_t *prev2, uint8_t *prev1) {
    if (count >= 2) {
        *prev2 = src[count - 2];
        *prev1 = src[count - 1];
    } else if (count == 1) {
        *prev2 = *prev1;
        *prev1 = src[0];
    }
}

static uint32_t reader_clamp(uint64_t length, size_t capacity) {
    return (uint32_t)(length < capacity ? length : capacity);
}

// The unit step: the start code at positions 0..2, then bytes up to the next
// start code (written behind the unit, not counted) or the end of the data.
// Positions from `capacity` on are only counted, never written.
static int32_t reader_unit(uint8_t *area, size_t capacity, uint32_t *length_word) {
    area[0] = 0x00;
    area[1] = 0x00;
    area[2] = 0x01;
    uint64_t n = 3;
    reader_searching = 0;
    uint8_t prev2 = 0x00, prev1 = 0x01; // positions 1 and 2
    for (;;) {
        uint32_t avail = reader_available();
        if (avail == 0) {
            *length_word = reader_clamp(n, capacity);
            reader_end = 1;
            return 0;
        }
        const uint8_t *src = reader_buffer + reader_cursor;
        uint32_t hit = reader_step(area, capacity, n, &avail, prev2, prev1);
        uint32_t take = hit < avail ? hit + 1 : avail;
        n += take;
        reader_cursor += take;
        if (hit < avail) {
            *length_word = reader_clamp(n - UNIT_START_CODE_BYTES, capacity);
            return 0;
        }
        reader_shift(src, take, &prev2, &prev1);
    }
}

int32_t ReadNextUnit(uint8_t *area, size_t capacity, uint32_t *length_word) {
    if (capacity < UNIT_START_CODE_BYTES) {
        return -1;
    }
    if (!reader_searching) {
        if (reader_end) {
            return -1;
        }
        return reader_unit(area, capacity, length_word);
    }

    // The search for the first start code: every byte examined is written
    // from position 0 on, at most UNIT_SEARCH_LIMIT of them per call. 0xFF
    // stands for "no byte yet" (anything but 00 would do).
    uint32_t n = 0;
    uint8_t prev2 = 0xFF, prev1 = 0xFF;
    while (n < UNIT_SEARCH_LIMIT) {
        uint32_t avail = reader_available();
        if (avail == 0) {
            return -1;
        }
        uint32_t room = UNIT_SEARCH_LIMIT - n;
        if (avail > room) {
            avail = room;
        }
        const uint8_t *src = reader_buffer + reader_cursor;
        uint32_t hit = reader_step(area, capacity, n, &avail, prev2, prev1);
        uint32_t take = hit < avail ? hit + 1 : avail;
        n += take;
        reader_cursor += take;
        // Every byte that does not complete the start code clears the end
        // flag; the first byte never completes it, so one byte is enough.
        reader_end = 0;
        if (hit < avail) {
            return reader_unit(area, capacity, length_word);
        }
        reader_shift(src, take, &prev2, &prev1);
    }
    return -1;
}
