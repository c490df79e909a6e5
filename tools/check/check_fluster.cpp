// Fluster suite files, read with nlohmann/json without exceptions: the
// no-throw DOM parse, and on a failure its SAX parse once more for the byte
// position of the fault, which becomes a line number.
#include "tools/check/check_fluster.h"

#include "platform/kernel.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// Any throw left in the library would end the process: every access below
// checks the type first, and parse errors arrive through the SAX handler.
#define JSON_NOEXCEPTION 1
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// SAX handler that only notes where the parse failed.
struct FlusterErrorSax {
    size_t position = 0;
    std::string message;
    bool null() {
        return true;
    }
    bool boolean(bool) {
        return true;
    }
    bool number_integer(json::number_integer_t) {
        return true;
    }
    bool number_unsigned(json::number_unsigned_t) {
        return true;
    }
    bool number_float(json::number_float_t, const std::string &) {
        return true;
    }
    bool string(std::string &) {
        return true;
    }
    bool binary(json::binary_t &) {
        return true;
    }
    bool start_object(size_t) {
        return true;
    }
    bool key(std::string &) {
        return true;
    }
    bool end_object() {
        return true;
    }
    bool start_array(size_t) {
        return true;
    }
    bool end_array() {
        return true;
    }
    bool parse_error(size_t pos, const std::string &, const nlohmann::detail::exception &ex) {
        position = pos;
        message = ex.what();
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

static void fluster_syntax_error(const char *text, size_t length, const char *source, char *why,
                                 size_t why_size) {
    FlusterErrorSax sax;
    json::sax_parse(text, text + length, &sax);
    // The library's text reads "[json.exception.parse_error.101] parse error
    // at line 3, column 5: syntax error ..."; the part after the column is
    // what the user needs, the line is told in front.
    const char *detail = sax.message.c_str();
    const char *column = strstr(detail, "column ");
    const char *colon = column ? strstr(column, ": ") : NULL;
    if (colon)
        detail = colon + 2;
    snprintf(why, why_size, "%s:%zu: malformed JSON: %s", source,
             fluster_line_of(text, length, sax.position), detail);
}

// Copies member `key` of `object`, which must be a string that fits `size`
// and holds no NUL. Returns 0, or -1 with a message.
static int fluster_string(const json &object, const char *key, char *out, size_t size,
                          const char *where, char *why, size_t why_size) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        snprintf(why, why_size, "%s: \"%s\" is %s", where, key,
                 it == object.end() ? "missing" : "not a string");
        return -1;
    }
    const std::string &value = it->get_ref<const std::string &>();
    if (value.size() >= size || value.find('\0') != std::string::npos) {
        snprintf(why, why_size, "%s: \"%s\" is %s", where, key,
                 value.size() >= size ? "too long" : "a string with a NUL character");
        return -1;
    }
    memcpy(out, value.c_str(), value.size() + 1);
    return 0;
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

static int fluster_vector(const json &item, uint32_t index, const char *source,
                          CheckFlusterVector *v, char *why, size_t why_size) {
    char where[CHECK_PATH_SIZE + 64];
    snprintf(where, sizeof where, "%s: test_vectors[%u]", source, index);
    if (!item.is_object()) {
        snprintf(why, why_size, "%s is not an object", where);
        return -1;
    }
    if (fluster_string(item, "name", v->name, sizeof v->name, where, why, why_size) != 0)
        return -1;
    snprintf(where, sizeof where, "%s: test vector %s", source, v->name);
    if (fluster_string(item, "input_file", v->input_file, sizeof v->input_file, where, why,
                       why_size) != 0 ||
        fluster_string(item, "output_format", v->output_format, sizeof v->output_format, where, why,
                       why_size) != 0 ||
        fluster_string(item, "result", v->result, sizeof v->result, where, why, why_size) != 0)
        return -1;
    if (!fluster_path_is_inside(v->input_file)) {
        snprintf(why, why_size,
                 "%s: \"input_file\" must be a relative path with no \"..\" part, not \"%s\"",
                 where, v->input_file);
        return -1;
    }
    if (fluster_is_md5(v->result))
        for (char *c = v->result; *c; c++)
            *c = (char)tolower((unsigned char)*c);
    return 0;
}

static int fluster_fill(const json &doc, const char *source, CheckFlusterSuite *suite, char *why,
                        size_t why_size) {
    if (!doc.is_object()) {
        snprintf(why, why_size, "%s: the suite is not a JSON object", source);
        return -1;
    }
    if (fluster_string(doc, "name", suite->name, sizeof suite->name, source, why, why_size) != 0 ||
        fluster_string(doc, "codec", suite->codec, sizeof suite->codec, source, why, why_size) != 0)
        return -1;
    auto list = doc.find("test_vectors");
    if (list == doc.end() || !list->is_array()) {
        snprintf(why, why_size, "%s: \"test_vectors\" is %s", source,
                 list == doc.end() ? "missing" : "not an array");
        return -1;
    }
    if (list->size() > CHECK_FLUSTER_MAX_VECTORS) {
        snprintf(why, why_size, "%s: %zu test vectors, more than the %u one run takes", source,
                 list->size(), CHECK_FLUSTER_MAX_VECTORS);
        return -1;
    }
    if (list->empty())
        return 0;
    suite->vectors = (CheckFlusterVector *)calloc(list->size(), sizeof(CheckFlusterVector));
    if (!suite->vectors) {
        snprintf(why, why_size, "%s: calloc: out of memory for %zu vectors", source, list->size());
        return -1;
    }
    for (const json &item : *list) {
        CheckFlusterVector *v = &suite->vectors[suite->vector_count];
        if (fluster_vector(item, suite->vector_count, source, v, why, why_size) != 0)
            return -1;
        suite->vector_count++;
    }
    return 0;
}

int check_fluster_parse(const char *text, size_t length, const char *source,
                        CheckFlusterSuite *suite, char *why, size_t why_size) {
    memset(suite, 0, sizeof *suite);
    json doc = json::parse(text, text + length, nullptr, false);
    if (doc.is_discarded()) {
        fluster_syntax_error(text, length, source, why, why_size);
        return -1;
    }
    if (fluster_fill(doc, source, suite, why, why_size) != 0) {
        check_fluster_free(suite);
        return -1;
    }
    return 0;
}

int check_fluster_load(const char *path, CheckFlusterSuite *suite, char *why, size_t why_size) {
    memset(suite, 0, sizeof *suite);
    FILE *f = plat_file_open_read(path);
    if (!f) {
        snprintf(why, why_size, "%s: cannot be opened for reading (missing, or not a file)", path);
        return -1;
    }
    std::string text;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (text.size() + got > CHECK_FLUSTER_MAX_FILE) {
            fclose(f);
            snprintf(why, why_size, "%s: larger than %u bytes; not a suite file", path,
                     CHECK_FLUSTER_MAX_FILE);
            return -1;
        }
        text.append(chunk, got);
    }
    int failed = ferror(f);
    fclose(f);
    if (failed) {
        snprintf(why, why_size, "%s: read error", path);
        return -1;
    }
    return check_fluster_parse(text.data(), text.size(), path, suite, why, why_size);
}

void check_fluster_free(CheckFlusterSuite *suite) {
    free(suite->vectors);
    memset(suite, 0, sizeof *suite);
}
