/*
 * Splits a file into units starting at 00 00 01. A rewind must precede the first read, since it
 * loads a block and turns on the search for the first code. Reads then pull bytes through that
 * block into the caller's area, while a three-byte window spots the next code.
 */
#include "tests/link/unit_oracle.h"

#include "link/unit_reader.h"

#include <stdlib.h>
#include <string.h>

void oracle_init(OracleReader *r, FILE *file) {
    memset(r, 0, sizeof *r);
    r->file = file;
    r->buffer = (uint8_t *)malloc(UNIT_READ_BLOCK);
}

void oracle_free(OracleReader *r) {
    free(r->buffer);
    r->buffer = NULL;
}

void oracle_rewind(OracleReader *r) {
    r->searching = 1;
    fseeko(r->file, 0, SEEK_SET);
    r->valid = (uint32_t)fread(r->buffer, 1, UNIT_READ_BLOCK, r->file);
    r->cursor = 0;
}

// Takes one byte; -1 when the data has ended.
static int oracle_take(OracleReader *r) {
    if (r->cursor < r->valid) {
        return r->buffer[r->cursor++];
    }
    // A short block means the file has ended, so only a fully used whole block leads to another
    // read.
    if (r->cursor < UNIT_READ_BLOCK) {
        return -1;
    }
    r->valid = (uint32_t)fread(r->buffer, 1, UNIT_READ_BLOCK, r->file);
    if (r->valid == 0) {
        return -1;
    }
    r->cursor = 1;
    return r->buffer[0];
}

// The last three bytes written, kept apart from the area so that positions
// at or beyond the capacity still count.
typedef struct Window {
    int b[3];
} Window;

static void put(uint8_t *area, size_t capacity, uint64_t n, int byte, Window *w) {
    if (n < capacity) {
        area[n] = (uint8_t)byte;
    }
    w->b[0] = w->b[1];
    w->b[1] = w->b[2];
    w->b[2] = byte;
}

static int is_code(const Window *w) {
    return w->b[0] == 0 && w->b[1] == 0 && w->b[2] == 1;
}

int32_t oracle_next(OracleReader *r, uint8_t *area, size_t capacity, uint32_t *length_word) {
    if (capacity < 3) {
        return -1;
    }
    Window w = {{-1, -1, -1}};
    if (r->searching) {
        uint64_t n = 0;
        for (;;) {
            int byte = oracle_take(r);
            if (byte < 0) {
                return -1;
            }
            put(area, capacity, n, byte, &w);
            n++;
            if (n >= 3 && is_code(&w)) {
                break;
            }
            r->end = 0;
            // Tested after the code check, so a code whose 01 is exactly byte number
            // UNIT_SEARCH_LIMIT still counts.
            if (n >= UNIT_SEARCH_LIMIT) {
                return -1;
            }
        }
    } else if (r->end) {
        return -1;
    }
    w = Window{{-1, -1, -1}};
    uint64_t n = 0;
    put(area, capacity, n++, 0, &w);
    put(area, capacity, n++, 0, &w);
    put(area, capacity, n++, 1, &w);
    // From here each call starts just behind a code already consumed, which is why the three bytes
    // above are written from constants.
    r->searching = 0;
    for (;;) {
        int byte = oracle_take(r);
        if (byte < 0) {
            *length_word = (uint32_t)(n < capacity ? n : capacity);
            r->end = 1;
            return 0;
        }
        put(area, capacity, n, byte, &w);
        n++;
        if (is_code(&w)) {
            // The next unit's code was counted too: 00 00 01 aa 00 00 01 gives n = 7, length 4.
            uint64_t length = n - 3;
            *length_word = (uint32_t)(length < capacity ? length : capacity);
            return 0;
        }
    }
}
