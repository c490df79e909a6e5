// Start-code unit reader.
//
// The results and every byte written into the area are those of the plain
// byte-at-a-time form (take a byte, write it, test the last three bytes
// written), but the bytes are handled in spans: memchr finds the next 01,
// the two bytes before it are tested, and whole spans are copied with
// memcpy. The refill of the read buffer happens exactly where the plain form
// takes its next byte, so short fills and the end of the data behave alike.
#include "link/unit_reader.h"

#include "platform/kernel.h"

#include <string.h>

FILE *StreamFile;

// One block of the file. Feeder thread only.
static uint8_t reader_buffer[UNIT_READ_BLOCK];
// Bytes that the last fill put into reader_buffer, 0 .. UNIT_READ_BLOCK.
static uint32_t reader_valid;
// Index of the next byte to take, 0 .. UNIT_READ_BLOCK.
static uint32_t reader_cursor;
// 1 until the first start code of the stream has been found.
static uint32_t reader_searching;
// 1 once the unit that runs to the end of the file has been delivered.
static uint32_t reader_end;

// Longest span looked at by one memchr, so that the copy that follows reads
// bytes still in the cache.
#define READER_SPAN 65536u

static uint32_t reader_fill(void) {
    if (StreamFile == NULL) {
        return 0;
    }
    return (uint32_t)fread(reader_buffer, 1, UNIT_READ_BLOCK, StreamFile);
}

void RewindUnitReader(void) {
    reader_searching = 1;
    if (StreamFile != NULL) {
        plat_file_seek64(StreamFile, 0, SEEK_SET);
    }
    reader_valid = reader_fill();
    reader_cursor = 0;
}

// Bytes that can be taken at the cursor now, refilling the buffer when a full
// block has been used up. 0 means the data has ended: a short fill is the end
// of the file, and a refill that gives nothing leaves the cursor at the end
// of the buffer (so the next take tries a refill again, as the plain form
// does).
static uint32_t reader_available(void) {
    if (reader_cursor < reader_valid) {
        return reader_valid - reader_cursor;
    }
    if (reader_cursor < UNIT_READ_BLOCK) {
        return 0;
    }
    reader_valid = reader_fill();
    if (reader_valid == 0) {
        return 0;
    }
    reader_cursor = 0;
    return reader_valid;
}

// Index of the first byte of src[0 .. count) that completes 00 00 01, given
// the two bytes written before src[0] (prev2 first); count if none.
static uint32_t reader_find_code(const uint8_t *src, uint32_t count, uint8_t prev2, uint8_t prev1) {
    uint32_t from = 0;
    while (from < count) {
        const uint8_t *hit = (const uint8_t *)memchr(src + from, 0x01, count - from);
        if (hit == NULL) {
            return count;
        }
        uint32_t j = (uint32_t)(hit - src);
        uint8_t b1 = j >= 1 ? src[j - 1] : prev1;
        uint8_t b2 = j >= 2 ? src[j - 2] : (j == 1 ? prev1 : prev2);
        if (b1 == 0 && b2 == 0) {
            return j;
        }
        from = j + 1;
    }
    return count;
}

// Writes src[0 .. count) at virtual position pos of the area, dropping what
// falls at or beyond capacity.
static void reader_put(uint8_t *area, size_t capacity, uint64_t pos, const uint8_t *src,
                       uint32_t count) {
    if (pos >= capacity) {
        return;
    }
    uint64_t room = capacity - pos;
    memcpy(area + pos, src, count < room ? count : (size_t)room);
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
        if (avail > READER_SPAN) {
            avail = READER_SPAN;
        }
        const uint8_t *src = reader_buffer + reader_cursor;
        uint32_t hit = reader_find_code(src, avail, prev2, prev1);
        uint32_t take = hit < avail ? hit + 1 : avail;
        reader_put(area, capacity, n, src, take);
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
        if (avail > READER_SPAN) {
            avail = READER_SPAN;
        }
        const uint8_t *src = reader_buffer + reader_cursor;
        uint32_t hit = reader_find_code(src, avail, prev2, prev1);
        uint32_t take = hit < avail ? hit + 1 : avail;
        reader_put(area, capacity, n, src, take);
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
