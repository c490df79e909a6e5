// Decimal numbers on a command line, as the server and zendral-check take
// them: digits only (no sign, no space, no "0x"), at most a given value.
#ifndef ZENDRAL_CLI_CLI_NUMBER_H
#define ZENDRAL_CLI_CLI_NUMBER_H

#include <stdint.h>

// Parses `text`, the value of `option`, into *out. Returns 0, or -1 after
// printing "<program>: <option> needs a number" (no text, or it does not
// start with a digit) or "<program>: bad number for <option>: <text>"
// (anything after the digits, or more than `max`) on stderr; *out is then
// left as it was.
int cli_parse_u64(const char *program, const char *option, const char *text, uint64_t max,
                  uint64_t *out);

// The same for a 32-bit value (`max` fits in 32 bits).
int cli_parse_u32(const char *program, const char *option, const char *text, uint32_t max,
                  uint32_t *out);

#endif
