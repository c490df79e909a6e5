// Text shared by the terminal, the JUnit, Markdown and HTML reports and --save.
#include "check/model/check_text.h"

#include "wire/shared_block.h"
#include "wire/stream_kinds.h"

#include <stdlib.h>
#include <string.h>

// Length of the UTF-8 sequence at `s` (1..4) with its value in *value, or
// 0 when it is not one: overlong forms, surrogates and values past
// U+10FFFF are refused.
static size_t text_utf8_length(const unsigned char *s, uint32_t *value_out) {
    *value_out = s[0];
    if (s[0] < 0x80)
        return 1;
    size_t n;
    uint32_t value;
    if ((s[0] & 0xE0) == 0xC0) {
        n = 2;
        value = s[0] & 0x1Fu;
    } else if ((s[0] & 0xF0) == 0xE0) {
        n = 3;
        value = s[0] & 0x0Fu;
    } else if ((s[0] & 0xF8) == 0xF0) {
        n = 4;
        value = s[0] & 0x07u;
    } else {
        return 0;
    }
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) // also stops at the NUL
            return 0;
        value = (value << 6) | (s[i] & 0x3Fu);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *value_out = value;
    return n;
}

// 1 for a character no report page may hold: what XML 1.0 forbids (C0
// controls other than tab and line feed; CR too, which a parser would turn
// into a line feed; U+FFFE, U+FFFF), and what HTML calls a parse error
// (DEL, the C1 controls, the noncharacters U+FDD0..U+FDEF and U+xFFFE,
// U+xFFFF of every plane).
static int text_forbidden(uint32_t c) {
    if (c < 0x20)
        return c != '\t' && c != '\n';
    return (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFEu) == 0xFFFEu;
}

// Writes the character at `s` as it is, or U+FFFD for a forbidden one or a
// byte that starts no UTF-8 sequence. Returns the bytes taken (1..4).
static size_t text_put_char(FILE *out, const unsigned char *s) {
    uint32_t c;
    const size_t n = text_utf8_length(s, &c);
    if (n == 0 || text_forbidden(c)) {
        fputs("\xEF\xBF\xBD", out); // U+FFFD
        return n ? n : 1;
    }
    fwrite(s, 1, n, out);
    return n;
}

void check_put_xml(FILE *out, const char *text) {
    const unsigned char *s = (const unsigned char *)text;
    while (*s) {
        const char *ref = NULL;
        switch (*s) {
        case '&':
            ref = "&amp;";
            break;
        case '<':
            ref = "&lt;";
            break;
        case '>':
            ref = "&gt;";
            break;
        case '"':
            ref = "&quot;";
            break;
        case '\'':
            ref = "&#39;";
            break;
        default:
            break;
        }
        if (ref) {
            fputs(ref, out);
            s++;
            continue;
        }
        s += text_put_char(out, s);
    }
}

void check_put_markdown(FILE *out, const char *text) {
    const unsigned char *s = (const unsigned char *)text;
    while (*s) {
        if (*s == '\n' || *s == '\r')
            fputc(' ', out);
        else if (*s == '<')
            fputs("&lt;", out);
        else if (*s == '&')
            fputs("&amp;", out);
        else if (strchr("\\`*_[]|~>#!", *s))
            fprintf(out, "\\%c", *s);
        else {
            s += text_put_char(out, s);
            continue;
        }
        s++;
    }
}

// 1 for a character that changes the direction of the text after it
// (embeddings, overrides, isolates and the implicit marks): on a terminal
// that honours them, U+202E would show the rest of the line reversed, so
// "pass" could read as a name's tail.
static int text_bidi_control(uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Writes one character of `s` for the terminal. Returns the bytes taken.
static size_t text_put_terminal_char(FILE *out, const unsigned char *s) {
    uint32_t c;
    const size_t n = text_utf8_length(s, &c);
    if (n == 0) {
        fprintf(out, "\\x%02X", s[0]);
        return 1;
    }
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && !text_bidi_control(c)) {
        fwrite(s, 1, n, out);
        return n;
    }
    if (c >= 0x80)
        fprintf(out, "\\u%04X", (unsigned)c);
    else if (c == '\n')
        fputs("\\n", out);
    else if (c == '\r')
        fputs("\\r", out);
    else if (c == '\t')
        fputs("\\t", out);
    else if (c == 0x1B)
        fputs("\\e", out);
    else
        fprintf(out, "\\x%02X", (unsigned)c);
    return n;
}

void check_put_terminal(FILE *out, const char *text) {
    const unsigned char *s = (const unsigned char *)text;
    while (*s) {
        if (s[0] == '\n' && s[1] == '\0') {
            fputc('\n', out);
            break;
        }
        s += text_put_terminal_char(out, s);
    }
}

void check_vprint_escaped(FILE *out, const char *fmt, va_list ap) {
    char small[1024];
    va_list again;
    va_copy(again, ap);
    const int length = vsnprintf(small, sizeof small, fmt, ap);
    if (length < 0) {
        va_end(again);
        return;
    }
    char *text = small;
    if ((size_t)length >= sizeof small && (text = (char *)malloc((size_t)length + 1)) != NULL)
        vsnprintf(text, (size_t)length + 1, fmt, again);
    va_end(again);
    check_put_terminal(out, text ? text : small);
    if (text != small)
        free(text);
}

void check_print_escaped(FILE *out, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    check_vprint_escaped(out, fmt, ap);
    va_end(ap);
}

const char *check_kind_name(uint32_t kind) {
    const WireStreamKind *k = wire_stream_kind(kind);
    return k ? k->name : "unknown";
}

const char *check_kind_tag(uint32_t kind) {
    const WireStreamKind *k = wire_stream_kind(kind);
    return k ? k->tag : "unknown";
}

std::string check_outcome_text(const CheckStreamResult *st) {
    // A suite vector's picture is compared with the reference decoder's.
    const int reference_only = st->expectation && strcmp(st->expectation, "fluster") == 0;
    std::string out;
    if (st->verdict == CHECK_VERDICT_FAIL && st->first_diff >= 0) {
        check_set_text(&out, "picture %lld differs: %s MD5 %s, got %s%s", (long long)st->first_diff,
                       reference_only ? "reference" : "expected",
                       st->expected_md5[0] ? st->expected_md5 : "(none)",
                       st->got_md5[0] ? st->got_md5 : "(none)", st->reason.empty() ? "" : "; ");
        out += st->reason;
    } else if (st->verdict == CHECK_VERDICT_FAIL && st->expected_md5[0] && st->reason.empty()) {
        check_set_text(&out, "whole output differs: expected MD5 %s, got %s", st->expected_md5,
                       st->got_md5[0] ? st->got_md5 : "(none)");
    } else {
        // The whole output's reason names both hashes already.
        out = st->reason;
    }
    return out;
}
