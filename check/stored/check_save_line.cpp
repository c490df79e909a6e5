// zendral-check: one line of a --save file.
#include "check/stored/check_save_line.h"

#include <stdio.h>
#include <string.h>

// Writes stream names in escaped form and parses the stream and picture lines of a saved file, one
// line per call, with no state kept between calls. check_save_put_name and check_save_unescape are
// the two halves of a name's round trip, and both use uppercase hex digits. A stream line yields
// the number of pictures it announces; each picture line carries its own index, which must equal
// the one the caller passes, so a lost or reordered line is refused.
static int check_save_hex(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Undoes the "%XX" escapes of a version 2 name. 0, or -1 with `why` set.
static int check_save_unescape(const char *token, std::string *out, char *why, size_t why_size) {
    out->clear();
    // The empty name is this whole token; a "%00" inside a longer one is refused below, since a
    // zero byte would end the name early.
    if (strcmp(token, "%00") == 0)
        return 0;
    for (const char *c = token; *c; c++) {
        int value = (unsigned char)*c;
        if (*c == '%') {
            // The second digit is read only after a valid first, so a "%" at the end stops at the
            // NUL. "%20" gives 2 * 16 + 0 = 32, a space.
            const int hi = check_save_hex(c[1]), lo = hi < 0 ? -1 : check_save_hex(c[2]);
            if (lo < 0 || (value = hi * 16 + lo) == 0)
                return snprintf(why, why_size, "the name has a \"%%\" that is no escape"), -1;
            c += 2;
        } else if (value <= 0x20 || value == 0x7F) {
            return snprintf(why, why_size, "the name has a byte %u that is not escaped", value), -1;
        }
        out->push_back((char)value);
    }
    return 0;
}

void check_save_put_name(FILE *f, const char *name) {
    if (!name[0])
        fputs("%00", f);
    // "%" is escaped too, or the reader would take it for an escape: "50%" is written "50%25".
    // Bytes from 0x80 up pass unchanged.
    for (const unsigned char *c = (const unsigned char *)name; *c; c++)
        if (*c <= 0x20 || *c == 0x7F || *c == '%')
            fprintf(f, "%%%02X", *c);
        else
            fputc(*c, f);
}

int check_save_parse_stream(const char *line, int version, CheckStreamResult *r,
                            uint32_t *count_out, char *why, size_t why_size) {
    unsigned kind = 0, count = 0;
    char verdict[16] = "";
    int name_at = 0;
    if (sscanf(line, "stream %u %15s %u %n", &kind, verdict, &count, &name_at) != 3 || name_at == 0)
        return snprintf(why, why_size, "not a \"stream <kind> <verdict> <pictures> <name>\" line"),
               -1;
    if (count > CHECK_SAVE_MAX_LINES)
        return snprintf(why, why_size, "%u pictures, more than a file may hold", count), -1;
    const char *rest = line + name_at;
    const size_t length = strcspn(rest, "\r\n");
    if (version == 1) {
        r->name.assign(rest, length);
    } else {
        // Version 2 needs exactly one line feed after the token; "\r\n" is refused because the
        // length stops at the '\r'.
        if (length == 0 || rest[length] != '\n' || rest[length + 1])
            return snprintf(why, why_size, "the name is not one token"), -1;
        const std::string token(rest, length);
        if (check_save_unescape(token.c_str(), &r->name, why, why_size) != 0)
            return -1;
    }
    // An unknown verdict word does not refuse the line; the stream counts as an error.
    r->verdict = CHECK_VERDICT_ERROR;
    for (int v = CHECK_VERDICT_PASS; v < (int)CHECK_VERDICT_COUNT; v++)
        if (strcmp(verdict, check_verdict_name((CheckVerdict)v)) == 0)
            r->verdict = (CheckVerdict)v;
    r->kind = kind;
    *count_out = count;
    return 0;
}

static int check_is_md5(const char *s) {
    return strlen(s) == 32 && strspn(s, "0123456789abcdef") == 32;
}

int check_save_parse_picture(const char *line, uint32_t index, CheckPicture *p) {
    memset(p, 0, sizeof *p);
    unsigned at = 0;
    int end = 0;
    char nv12[40] = "", bgr[40] = "";
    // "%39s" takes more than 32 characters so that an overlong hash fails check_is_md5 rather than
    // being cut to one that passes. On -1, *p may be partly filled.
    if (sscanf(line, "%u %u %u %u %u %u %39s %39s%n", &at, &p->width, &p->height, &p->pitch,
               &p->interlaced, &p->nv12_size, nv12, bgr, &end) != 8 ||
        at != index || (!check_is_md5(nv12) && strcmp(nv12, "-") != 0) ||
        (!check_is_md5(bgr) && strcmp(bgr, "-") != 0) ||
        strspn(line + end, "\r\n") != strlen(line + end))
        return -1;
    // "-": not hashed (a -j worker's suite vector that nothing shows).
    memcpy(p->nv12_md5, strcmp(nv12, "-") == 0 ? "" : nv12, strcmp(nv12, "-") == 0 ? 1 : 33);
    // "-": the bitmap was not made (a suite vector no report shows).
    memcpy(p->bgr_md5, strcmp(bgr, "-") == 0 ? "" : bgr, strcmp(bgr, "-") == 0 ? 1 : 33);
    return 0;
}
