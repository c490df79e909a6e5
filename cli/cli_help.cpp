// The help text, printed from the option table, and the version.
#include "cli/cli_options.h"

#include <inttypes.h>
#include <string.h>

// Help lines stay within this many columns; the text of an option starts
// at CLI_HELP_COLUMN (names longer than that put it on the next line).
#define CLI_HELP_WIDTH 79u
#define CLI_HELP_COLUMN 28u

const char *cli_version(void) {
    return ZENDRAL_VERSION;
}

// Kept within a line by the wrap, printed as a space ("1 .. 100").
#define CLI_FIXED_SPACE '\x01'

// Writes `text` from column `col` on, wrapped at word breaks, each further
// line indented by `indent`; a '\n' in the text starts a new line. Ends
// with a newline.
static void cli_wrap(FILE *out, const char *text, size_t col, size_t indent) {
    const char *p = text;
    while (*p) {
        size_t word = strcspn(p, " \n");
        if (col > indent && col + 1 + word > CLI_HELP_WIDTH) {
            fprintf(out, "\n%*s", (int)indent, "");
            col = indent;
        } else if (col > indent) {
            fputc(' ', out);
            col++;
        }
        for (size_t k = 0; k < word; k++)
            fputc(p[k] == CLI_FIXED_SPACE ? ' ' : p[k], out);
        col += word;
        p += word;
        if (*p == '\n') {
            fprintf(out, "\n%*s", (int)indent, "");
            col = indent;
        }
        while (*p == ' ' || *p == '\n')
            p++;
    }
    fputc('\n', out);
}

// "  -h, --help", "      --timeout MS", "  -j N": GNU's layout, where a
// long name lines up under the others whether it has a short one or not.
static size_t cli_print_names(FILE *out, const CliOption *o) {
    const char *shortname = NULL, *longname = o->name;
    if (o->alias != NULL && o->alias[1] != '-')
        shortname = o->alias;
    else if (o->name[1] != '-')
        shortname = o->name, longname = o->alias;
    int n = 0;
    if (shortname != NULL && longname != NULL)
        n = fprintf(out, "  %s, %s", shortname, longname);
    else if (shortname != NULL)
        n = fprintf(out, "  %s", shortname);
    else
        n = fprintf(out, "      %s", longname);
    if (o->arg != NULL)
        n += fprintf(out, " %s", o->arg);
    return n > 0 ? (size_t)n : 0;
}

static void cli_print_option(FILE *out, const CliOption *o) {
    size_t col = cli_print_names(out, o);
    if (col + 2 > CLI_HELP_COLUMN) {
        fputc('\n', out);
        col = 0;
    }
    fprintf(out, "%*s", (int)(CLI_HELP_COLUMN - col), "");
    // "(default D; MIN .. MAX; may be given more than once)", each part
    // only where the row has it.
    char text[1024], range[64] = "";
    int ranged = o->kind == CLI_NUMBER || (o->kind == CLI_CUSTOM && o->max > 0);
    if (ranged)
        snprintf(range, sizeof range, "%" PRIu64 "\x01..\x01%" PRIu64, o->min, o->max);
    const char *parts[] = {o->def, ranged ? range : NULL,
                           o->flags & CLI_REPEATABLE ? "may be given more than once" : NULL};
    size_t n = (size_t)snprintf(text, sizeof text, "%s", o->help);
    const char *sep = " (";
    for (const char *part : parts) {
        if (part == NULL || n >= sizeof text)
            continue;
        n += (size_t)snprintf(text + n, sizeof text - n, "%s%s%s", sep,
                              part == o->def ? "default " : "", part);
        sep = "; ";
    }
    if (sep[0] == ';' && n < sizeof text)
        snprintf(text + n, sizeof text - n, ")");
    cli_wrap(out, text, CLI_HELP_COLUMN, CLI_HELP_COLUMN);
}

void cli_print_help(const CliProgram *p, FILE *out) {
    const char *line = p->synopsis;
    for (int first = 1; line != NULL; first = 0) {
        const char *nl = strchr(line, '\n');
        int n = nl ? (int)(nl - line) : (int)strlen(line);
        fprintf(out, "%s %s %.*s\n", first ? "Usage:" : "   or:", p->name, n, line);
        line = nl ? nl + 1 : NULL;
    }
    if (p->about != NULL) {
        fputc('\n', out);
        cli_wrap(out, p->about, 0, 0);
    }
    fprintf(out, "\nOptions:\n");
    for (size_t i = 0; i < p->count; i++)
        if (!(p->options[i].flags & CLI_HIDDEN))
            cli_print_option(out, &p->options[i]);
    if (p->epilogue != NULL) {
        fputc('\n', out);
        fputs(p->epilogue, out);
    }
}
