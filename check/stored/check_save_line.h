// zendral-check: the lines of a --save file, parsed one at a time (for the
// reader of the file).
#ifndef ZENDRAL_CHECK_STORED_CHECK_SAVE_LINE_H
#define ZENDRAL_CHECK_STORED_CHECK_SAVE_LINE_H

#include "check/stored/check_save.h"

#include <stddef.h>
#include <stdio.h>
#include <stdint.h>

// Longest line, in bytes without its line feed: a bound on what one line
// may take, far above a "path" or "reason" line or a "stream" line whose
// name is escaped byte by byte ("%XX"); a longer line is refused.
#define CHECK_SAVE_LINE_MAX (1024u * 1024u)

// Writes a name as one token: every byte up to the space, DEL and "%" as
// "%XX"; the empty name as "%00".
void check_save_put_name(FILE *f, const char *name);

// Parses a "stream" line of a file of `version` (1: the name is the rest
// of the line; 2: one escaped token) into `r` (name, kind, verdict) and
// *count (the pictures it announces). Returns 0, or -1 with the fault in
// `why`.
int check_save_parse_stream(const char *line, int version, CheckStreamResult *r, uint32_t *count,
                            char *why, size_t why_size);

// Parses picture line `index` of a stream. Returns 0, or -1 when it is not
// one.
int check_save_parse_picture(const char *line, uint32_t index, CheckPicture *p);

#endif
