// Decimal numbers on a command line, as the server and zendral-check take
// them: digits only (no sign, no space, no "0x"), within a given range.
#ifndef ZENDRAL_CLI_CLI_NUMBER_H
#define ZENDRAL_CLI_CLI_NUMBER_H

#include <stdint.h>

// Parses `text`, the value of `option`, into *out. Returns 0, or -1 after
// printing one line on stderr:
//   "<program>: <option> needs a number"          no text, or no digit first
//   "<program>: bad number for <option>: <text>"  anything after the digits
//   "<program>: <option> takes MIN .. MAX, not <text>"  outside the range
// *out is then left as it was.
int cli_parse_number(const char *program, const char *option, const char *text, uint64_t min,
                     uint64_t max, uint64_t *out);

#endif
