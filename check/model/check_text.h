// zendral-check: the pieces of text every layer shares: escaping for the
// terminal, XML/HTML and Markdown, the kind's name, one line on a stream's
// outcome, and the opening and closing of a report file.
#ifndef ZENDRAL_CHECK_MODEL_CHECK_TEXT_H
#define ZENDRAL_CHECK_MODEL_CHECK_TEXT_H

#include "check/model/check_result.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

// Writes `text` for XML 1.0 or HTML character data and attribute values:
// & < > " ' as references; every character XML 1.0 forbids (C0 controls
// other than tab and line feed, surrogates, U+FFFE, U+FFFF), those HTML
// calls a parse error (DEL, C1 controls, noncharacters) and bytes that are
// not UTF-8 as U+FFFD.
void check_put_xml(FILE *out, const char *text);
// Writes `text` for one Markdown table cell: the characters that would end
// the cell or format it are escaped, line breaks become spaces, and
// < & become references so no HTML reaches the page; the characters
// check_put_xml replaces are replaced the same way.
void check_put_markdown(FILE *out, const char *text);
inline void check_put_xml(FILE *out, const std::string &text) {
    check_put_xml(out, text.c_str());
}
inline void check_put_markdown(FILE *out, const std::string &text) {
    check_put_markdown(out, text.c_str());
}

// Writes `text` for a terminal or a log: C0 controls, DEL, C1 controls and
// bytes that are not UTF-8 are shown escaped (\n, \r, \t, \e, \xHH for
// bytes, \u00HH for C1 controls), so a name cannot move the cursor, colour
// or retitle what it is printed on; a line break that ends `text` is kept.
// Backslashes are kept as they are (Windows paths).
void check_put_terminal(FILE *out, const char *text);
inline void check_put_terminal(FILE *out, const std::string &text) {
    check_put_terminal(out, text.c_str());
}
// Formats a message and writes it through check_put_terminal.
void check_print_escaped(FILE *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void check_vprint_escaped(FILE *out, const char *fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));

// The kind's name ("H.264", "VC-1", "MPEG-1", "MPEG-2", "unknown").
const char *check_kind_name(uint32_t kind);
// The same as one word of letters and digits ("H264", "VC1", "MPEG1",
// "MPEG2", "unknown"), for identifiers such as a JUnit classname.
const char *check_kind_tag(uint32_t kind);

// One line on what went wrong: for a failed stream the first differing
// picture ("picture 12 differs: expected MD5 ..., got ..."), or the whole
// output's hash, or the reason; for other verdicts the reason. Empty for a
// pass without a reason. Whole, at any length.
std::string check_outcome_text(const CheckStreamResult *stream);

#endif
