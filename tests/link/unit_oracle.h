// The unit reader written the plain way, one byte at a time, with its own
// state: the reference the fast reader is compared with, byte for byte.
#ifndef ZENDRAL_TESTS_LINK_UNIT_ORACLE_H
#define ZENDRAL_TESTS_LINK_UNIT_ORACLE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef struct OracleReader {
    FILE *file;
    uint8_t *buffer; // UNIT_READ_BLOCK bytes
    uint32_t valid;
    uint32_t cursor;
    uint32_t searching;
    uint32_t end;
} OracleReader;

// Allocates the buffer; state all zero as at program start.
void oracle_init(OracleReader *r, FILE *file);
void oracle_free(OracleReader *r);
void oracle_rewind(OracleReader *r);
// Same contract as ReadNextUnit: writes only below `capacity`, a cut unit
// is delivered with length `capacity`.
int32_t oracle_next(OracleReader *r, uint8_t *area, size_t capacity, uint32_t *length_word);

#endif
