// Fluster suite files, read with nlohmann/json's SAX interface without
// exceptions: the suite is built as the parser goes, so memory stays bounded
// by the vectors kept whatever else the file holds, and a parse error comes
// with its byte position, which becomes a line number.
#include "check/fluster/check_fluster.h"

#include "platform/kernel.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// Any throw left in the library would end the process: parse errors arrive
// through the handler, and nothing else here throws.
#define JSON_NOEXCEPTION 1
#include <nlohmann/json.hpp>

using nlohmann::json;

// What a SAX event is.
typedef enum FlusterKind { FK_STRING, FK_SCALAR, FK_OBJECT, FK_ARRAY } FlusterKind;

// Members of the suite object (FT_*) and of a vector object (FV_*), as bits.
#define FT_NAME 1u
#define FT_CODEC 2u
#define FT_VECTORS 4u
#define FV_NAME 1u
#define FV_INPUT 2u
#define FV_FORMAT 4u
#define FV_RESULT 8u

// The parse under way. Depth counts open containers: 1 the suite object,
// 2 its "test_vectors" array, 3 a vector object.
typedef struct FlusterParse {
    const char *source;
    char *why;
    size_t why_size;
    CheckFlusterSuite *suite;
    uint32_t capacity;   // vectors allocated
    int failed;          // 1: a fault in the content, told in `why`
    uint32_t depth;      // containers open
    uint32_t skip_depth; // > 0: inside a member that is ignored, opened at this depth
    std::string key;     // the last key at depth 1 or 3
    uint32_t have;       // FT_* seen
    uint32_t vec_have;   // FV_* seen in the current vector
    size_t error_position;
    std::string error_text;
} FlusterParse;

// Notes a fault in the content, with where it is; returns false, which ends
// the parse.
__attribute__((format(printf, 2, 3))) static bool fluster_fail(FlusterParse *p, const char *format,
                                                               ...) {
    char where[CHECK_NAME_SIZE + 64];
    if (p->depth >= 3 && (p->vec_have & FV_NAME))
        snprintf(where, sizeof where, ": test vector %s",
                 p->suite->vectors[p->suite->vector_count].name);
    else if (p->depth >= 3)
        snprintf(where, sizeof where, ": test_vectors[%u]", p->suite->vector_count);
    else
        where[0] = '\0';
    char what[CHECK_REASON_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    snprintf(p->why, p->why_size, "%s%s: %s", p->source, where, what);
    p->failed = 1;
    return false;
}

// Copies a string member into `out` (`size` bytes with the NUL).
static bool fluster_take(FlusterParse *p, FlusterKind kind, const std::string *text, char *out,
                         size_t size) {
    if (kind != FK_STRING)
        return fluster_fail(p, "\"%s\" is not a string", p->key.c_str());
    if (text->size() >= size)
        return fluster_fail(p, "\"%s\" is too long", p->key.c_str());
    if (text->find('\0') != std::string::npos)
        return fluster_fail(p, "\"%s\" is a string with a NUL character", p->key.c_str());
    memcpy(out, text->c_str(), text->size() + 1);
    return true;
}

// Opens a container: the depth grows, and an ignored one is skipped whole.
static bool fluster_open(FlusterParse *p, FlusterKind kind, int ignored) {
    if (ignored && (kind == FK_OBJECT || kind == FK_ARRAY))
        p->skip_depth = p->depth + 1;
    if (kind == FK_OBJECT || kind == FK_ARRAY)
        p->depth++;
    return true;
}

static bool fluster_suite_member(FlusterParse *p, FlusterKind kind, const std::string *text) {
    CheckFlusterSuite *s = p->suite;
    if (p->key == "name") {
        p->have |= FT_NAME;
        return fluster_take(p, kind, text, s->name, sizeof s->name);
    }
    if (p->key == "codec") {
        p->have |= FT_CODEC;
        return fluster_take(p, kind, text, s->codec, sizeof s->codec);
    }
    if (p->key != "test_vectors")
        return fluster_open(p, kind, 1);
    if (kind != FK_ARRAY)
        return fluster_fail(p, "\"test_vectors\" is not an array");
    if (p->have & FT_VECTORS)
        return fluster_fail(p, "\"test_vectors\" is given twice");
    p->have |= FT_VECTORS;
    return fluster_open(p, kind, 0);
}

static bool fluster_vector_start(FlusterParse *p, FlusterKind kind) {
    CheckFlusterSuite *s = p->suite;
    if (kind != FK_OBJECT) {
        return fluster_fail(p, "test_vectors[%u] is not an object", s->vector_count);
    }
    if (s->vector_count == CHECK_FLUSTER_MAX_VECTORS) {
        return fluster_fail(p, "more than %u test vectors, the most one run takes",
                            CHECK_FLUSTER_MAX_VECTORS);
    }
    if (s->vector_count == p->capacity) {
        uint32_t grown = p->capacity ? 2 * p->capacity : 16;
        if (grown > CHECK_FLUSTER_MAX_VECTORS)
            grown = CHECK_FLUSTER_MAX_VECTORS;
        void *more = realloc(s->vectors, (size_t)grown * sizeof(CheckFlusterVector));
        if (!more)
            return fluster_fail(p, "realloc: out of memory for the test vectors");
        s->vectors = (CheckFlusterVector *)more;
        p->capacity = grown;
    }
    memset(&s->vectors[s->vector_count], 0, sizeof(CheckFlusterVector));
    p->vec_have = 0;
    return fluster_open(p, kind, 0);
}

static bool fluster_vector_member(FlusterParse *p, FlusterKind kind, const std::string *text) {
    CheckFlusterVector *v = &p->suite->vectors[p->suite->vector_count];
    struct Field {
        const char *key;
        uint32_t bit;
        char *out;
        size_t size;
    } fields[] = {
        {"name", FV_NAME, v->name, sizeof v->name},
        {"input_file", FV_INPUT, v->input_file, sizeof v->input_file},
        {"output_format", FV_FORMAT, v->output_format, sizeof v->output_format},
        {"result", FV_RESULT, v->result, sizeof v->result},
    };
    for (const Field &f : fields)
        if (p->key == f.key) {
            bool ok = fluster_take(p, kind, text, f.out, f.size);
            p->vec_have |= ok ? f.bit : 0;
            return ok;
        }
    return fluster_open(p, kind, 1);
}

// A value: a scalar, or the start of an object or array.
static bool fluster_value(FlusterParse *p, FlusterKind kind, const std::string *text) {
    if (p->skip_depth)
        return fluster_open(p, kind, 0);
    switch (p->depth) {
    case 0:
        if (kind != FK_OBJECT)
            return fluster_fail(p, "the suite is not a JSON object");
        return fluster_open(p, kind, 0);
    case 1:
        return fluster_suite_member(p, kind, text);
    case 2:
        return fluster_vector_start(p, kind);
    default:
        return fluster_vector_member(p, kind, text);
    }
}

// A relative path inside the folder it is found in: not absolute, no drive,
// no "." or ".." part (either slash separates parts, as on Windows).
static int fluster_path_is_inside(const char *path) {
    if (path[0] == '\0' || path[0] == '/' || path[0] == '\\' || strchr(path, ':'))
        return 0;
    const char *part = path;
    for (;;) {
        size_t n = strcspn(part, "/\\");
        if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.'))
            return 0;
        if (part[n] == '\0')
            return 1;
        part += n + 1;
    }
}

static int fluster_is_md5(const char *text) {
    size_t n = 0;
    while (isxdigit((unsigned char)text[n]))
        n++;
    return n == 32 && text[n] == '\0';
}

// The end of a vector object: every member there, the input file safe.
static bool fluster_vector_end(FlusterParse *p) {
    CheckFlusterVector *v = &p->suite->vectors[p->suite->vector_count];
    static const struct {
        uint32_t bit;
        const char *key;
    } needed[] = {{FV_NAME, "name"},
                  {FV_INPUT, "input_file"},
                  {FV_FORMAT, "output_format"},
                  {FV_RESULT, "result"}};
    for (const auto &n : needed)
        if (!(p->vec_have & n.bit))
            return fluster_fail(p, "\"%s\" is missing", n.key);
    if (!fluster_path_is_inside(v->input_file))
        return fluster_fail(
            p, "\"input_file\" must be a relative path with no \"..\" part, not \"%s\"",
            v->input_file);
    if (fluster_is_md5(v->result))
        for (char *c = v->result; *c; c++)
            *c = (char)tolower((unsigned char)*c);
    p->suite->vector_count++;
    return true;
}

static bool fluster_close(FlusterParse *p) {
    if (p->skip_depth) {
        if (--p->depth < p->skip_depth)
            p->skip_depth = 0;
        return true;
    }
    bool ok = p->depth == 3 ? fluster_vector_end(p) : true;
    p->depth--;
    return ok;
}

namespace {

// The SAX handler: each event goes to the functions above.
struct FlusterSax {
    FlusterParse *p;
    bool null() {
        return fluster_value(p, FK_SCALAR, NULL);
    }
    bool boolean(bool) {
        return fluster_value(p, FK_SCALAR, NULL);
    }
    bool number_integer(json::number_integer_t) {
        return fluster_value(p, FK_SCALAR, NULL);
    }
    bool number_unsigned(json::number_unsigned_t) {
        return fluster_value(p, FK_SCALAR, NULL);
    }
    bool number_float(json::number_float_t, const std::string &) {
        return fluster_value(p, FK_SCALAR, NULL);
    }
    bool string(std::string &s) {
        return fluster_value(p, FK_STRING, &s);
    }
    bool binary(json::binary_t &) {
        return fluster_value(p, FK_SCALAR, NULL);
    }
    bool start_object(size_t) {
        return fluster_value(p, FK_OBJECT, NULL);
    }
    bool start_array(size_t) {
        return fluster_value(p, FK_ARRAY, NULL);
    }
    bool end_object() {
        return fluster_close(p);
    }
    bool end_array() {
        return fluster_close(p);
    }
    bool key(std::string &k) {
        if (!p->skip_depth)
            p->key = k;
        return true;
    }
    bool parse_error(size_t position, const std::string &, const nlohmann::detail::exception &e) {
        p->error_position = position;
        p->error_text = e.what();
        return false;
    }
};

} // namespace

// The line (from 1) holding byte `position` of the text.
static size_t fluster_line_of(const char *text, size_t length, size_t position) {
    size_t line = 1;
    // The parser's position counts the byte it stopped on; it is past it.
    for (size_t i = 0; i + 1 < position && i < length; i++)
        line += text[i] == '\n';
    return line;
}

// `text` is the whole file, or NULL when it was read from a FILE: the line
// then comes from the library's own count.
static void fluster_syntax_error(const FlusterParse *p, const char *text, size_t length) {
    // The library's text reads "[json.exception.parse_error.101] parse error
    // at line 3, column 5: syntax error ..."; the part after the column is
    // what the user needs, the line is told in front.
    const char *detail = p->error_text.c_str();
    const char *column = strstr(detail, "column ");
    const char *colon = column ? strstr(column, ": ") : NULL;
    if (colon)
        detail = colon + 2;
    size_t line = 0;
    const char *at_line = strstr(p->error_text.c_str(), "at line ");
    if (text)
        line = fluster_line_of(text, length, p->error_position);
    else if (!at_line || sscanf(at_line, "at line %zu", &line) != 1)
        line = 0;
    snprintf(p->why, p->why_size, "%s:%zu: malformed JSON: %s", p->source, line, detail);
}

// After a clean parse: the suite's own members are all there.
static int fluster_complete(FlusterParse *p) {
    static const struct {
        uint32_t bit;
        const char *key;
    } needed[] = {{FT_NAME, "name"}, {FT_CODEC, "codec"}, {FT_VECTORS, "test_vectors"}};
    for (const auto &n : needed)
        if (!(p->have & n.bit)) {
            fluster_fail(p, "\"%s\" is missing", n.key);
            return -1;
        }
    return 0;
}

// Parses into the suite with `parse` (over text in memory, or a FILE).
template <typename Parse>
static int fluster_parse_with(Parse parse, const char *text, size_t length, const char *source,
                              CheckFlusterSuite *suite, char *why, size_t why_size) {
    memset(suite, 0, sizeof *suite);
    FlusterParse p;
    p.source = source;
    p.why = why;
    p.why_size = why_size;
    p.suite = suite;
    p.capacity = 0;
    p.failed = 0;
    p.depth = 0;
    p.skip_depth = 0;
    p.have = 0;
    p.vec_have = 0;
    p.error_position = 0;
    FlusterSax sax = {&p};
    bool parsed = parse(&sax);
    int result = 0;
    if (!parsed && !p.failed) {
        fluster_syntax_error(&p, text, length);
        result = -1;
    } else if (!parsed || fluster_complete(&p) != 0) {
        result = -1;
    }
    if (result != 0)
        check_fluster_free(suite);
    return result;
}

int check_fluster_parse(const char *text, size_t length, const char *source,
                        CheckFlusterSuite *suite, char *why, size_t why_size) {
    auto parse = [&](FlusterSax *sax) {
        return json::sax_parse(text, text + length, sax, json::input_format_t::json, true);
    };
    return fluster_parse_with(parse, text, length, source, suite, why, why_size);
}

// The file goes to the parser as it is read, never whole into memory: a
// member that is ignored costs the parser's pass over it and no copy.
int check_fluster_load(const char *path, CheckFlusterSuite *suite, char *why, size_t why_size) {
    memset(suite, 0, sizeof *suite);
    FILE *f = plat_file_open_read(path);
    if (!f) {
        snprintf(why, why_size, "%s: cannot be opened for reading (missing, or not a file)", path);
        return -1;
    }
    const long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size < 0 || size > (long)CHECK_FLUSTER_MAX_FILE || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        snprintf(why, why_size, "%s: larger than %u bytes; not a suite file", path,
                 CHECK_FLUSTER_MAX_FILE);
        return -1;
    }
    auto parse = [&](FlusterSax *sax) {
        return json::sax_parse(f, sax, json::input_format_t::json, true);
    };
    const int result = fluster_parse_with(parse, NULL, 0, path, suite, why, why_size);
    const int failed = ferror(f);
    fclose(f);
    if (failed && result == 0) {
        check_fluster_free(suite);
        snprintf(why, why_size, "%s: read error", path);
        return -1;
    }
    return result;
}

void check_fluster_free(CheckFlusterSuite *suite) {
    free(suite->vectors);
    memset(suite, 0, sizeof *suite);
}
