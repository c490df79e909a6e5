// The table-driven parser: finds each argument's row, takes its value and
// refuses what the row does not allow, each time with one line.
#include "cli/cli_options.h"

#include "cli/cli_error.h"
#include "cli/cli_number.h"

#include <string.h>

// How an argument names a row: 0 not at all, 1 exactly, 2 with its value
// attached ("--name=value", "-xvalue"); *value then points at the value.
static int cli_names(const char *name, const char *arg, const char **value) {
    if (name == NULL)
        return 0;
    size_t n = strlen(name);
    if (strncmp(arg, name, n) != 0)
        return 0;
    if (arg[n] == '\0')
        return 1;
    // The "=" form belongs to long names: "-j4" gives "4", but "-j=4" gives "=4".
    int one_letter = n == 2 && name[1] != '-';
    if (arg[n] == '=' && !one_letter) {
        *value = arg + n + 1;
        return 2;
    }
    if (one_letter) {
        *value = arg + n;
        return 2;
    }
    return 0;
}

// Rows are tried in table order, the name before the alias, and the first match wins; NULL means
// that no row fits.
static const CliOption *cli_find(const CliProgram *p, const char *arg, const char **value,
                                 int *attached) {
    for (size_t i = 0; i < p->count; i++) {
        const CliOption *o = &p->options[i];
        int how = cli_names(o->name, arg, value);
        if (how == 0)
            how = cli_names(o->alias, arg, value);
        // "-xvalue" names a one-letter row only when that row takes a value.
        int takes_value = o->kind == CLI_TEXT || o->kind == CLI_NUMBER || o->kind == CLI_CUSTOM;
        // A long flag with "=value" is still returned, so that cli_apply can say it takes no
        // value; "-hx" on a flag row ends up as an unknown option.
        if (how == 2 && !takes_value && arg[1] != '-')
            continue;
        if (how != 0) {
            *attached = how == 2;
            return o;
        }
    }
    return NULL;
}

// The option part of an argument as the user wrote it ("--name" of
// "--name=value"), for a message.
static int cli_name_length(const char *arg) {
    const char *eq = strchr(arg, '=');
    // "%.*s" takes its length as an int, hence the cast. A short option is shown whole, "="
    // included.
    return (int)(eq != NULL && arg[1] == '-' ? (size_t)(eq - arg) : strlen(arg));
}

// Writes into the field o->offset bytes into target, which must have the type the kind implies:
// int for a flag, const char * for a text. A text is stored as a pointer into argv or the table,
// not copied, so that memory must outlive target.
static int cli_store(const CliProgram *p, const CliOption *o, const char *value, void *target) {
    char *at = (char *)target + o->offset;
    switch (o->kind) {
    case CLI_FLAG:
        *(int *)(void *)at = 1;
        return 0;
    case CLI_TEXT:
        if (value == NULL || *value == '\0') {
            cli_error("%s: %s needs a value (%s)\n", p->name, o->name, o->arg);
            return -1;
        }
        *(const char **)(void *)at = value;
        return 0;
    case CLI_NUMBER:
        // A missing value arrives as NULL, which cli_parse_number refuses with its own message.
        return cli_take_number(p->name, o, value, at);
    case CLI_CUSTOM:
        if (value == NULL) {
            cli_error("%s: %s needs a value (%s)\n", p->name, o->name, o->arg);
            return -1;
        }
        // A custom row gets the whole target, not its field's address, and may be given an empty
        // string.
        return o->take(o, value, target);
    // cli_apply returns before storing for these two kinds.
    case CLI_HELP:
    case CLI_VERSION:
        break;
    }
    return 0;
}

// Applies argv[*i] (and its value, argv[*i + 1], when not attached); moves
// *i past what it took.
static int cli_apply(const CliProgram *p, int argc, char **argv, int *i, void *target,
                     unsigned char *seen) {
    const char *arg = argv[*i];
    const char *value = NULL;
    int attached = 0;
    const CliOption *o = cli_find(p, arg, &value, &attached);
    if (o == NULL) {
        cli_error("%s: unknown option %.*s; see %s --help\n", p->name, cli_name_length(arg), arg,
                  p->name);
        return CLI_BAD;
    }
    if (o->kind == CLI_HELP || o->kind == CLI_VERSION || o->kind == CLI_FLAG) {
        if (attached) {
            cli_error("%s: %s takes no value\n", p->name, o->name);
            return CLI_BAD;
        }
        // Help and version act as soon as they are reached: a fault earlier on the command line
        // has already ended the parse, and later arguments are not looked at.
        if (o->kind == CLI_HELP)
            cli_print_help(p, stdout);
        if (o->kind == CLI_VERSION)
            printf("%s %s\n", p->name, cli_version());
        if (o->kind != CLI_FLAG)
            return CLI_DONE;
    } else if (!attached) {
        // The next argument is taken whatever it looks like, even "--" or another option's name.
        // At the end of argv the value stays NULL, and cli_store refuses it.
        value = *i + 1 < argc ? argv[*i + 1] : NULL;
        if (value != NULL)
            (*i)++;
    }
    size_t row = (size_t)(o - p->options);
    // A row's name and alias share one mark, so giving both counts as twice. Defaults leave no
    // mark.
    if (seen[row] && !(o->flags & CLI_REPEATABLE)) {
        cli_error("%s: %s given twice\n", p->name, o->name);
        return CLI_BAD;
    }
    seen[row] = 1;
    return cli_store(p, o, value, target) == 0 ? CLI_RUN : CLI_BAD;
}

// Stores the defaults first so that arguments overwrite them, then works from left to right and
// stops at the first refusal. On CLI_BAD, target may therefore be partly filled.
int cli_parse(const CliProgram *p, int argc, char **argv, void *target) {
    unsigned char seen[CLI_MAX_OPTIONS] = {0};
    // Must come before any row is marked, as `seen` is indexed by row.
    if (p->count > CLI_MAX_OPTIONS) {
        cli_error("%s: %lu options, more than the parser's %u\n", p->name, (unsigned long)p->count,
                  CLI_MAX_OPTIONS);
        return CLI_BAD;
    }
    for (size_t i = 0; i < p->count; i++) {
        const CliOption *o = &p->options[i];
        // A default passes the same range test as a typed value. That of a custom row is not
        // stored here, though the help prints it.
        if (o->def != NULL && (o->kind == CLI_NUMBER || o->kind == CLI_TEXT) &&
            cli_store(p, o, o->def, target) != 0)
            return CLI_BAD;
    }
    int only_operands = 0; // after "--"
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!only_operands && strcmp(arg, "--") == 0) {
            only_operands = 1;
        } else if (only_operands || arg[0] != '-' || arg[1] == '\0') {
            // A lone "-", an empty argument and everything after the first "--" count as operands,
            // a second "--" included.
            if (p->operand == NULL) {
                cli_error("%s: unexpected argument %s; see %s --help\n", p->name, arg, p->name);
                return CLI_BAD;
            }
            // Nothing is printed here when the callback refuses an operand.
            if (p->operand(arg, target) != 0)
                return CLI_BAD;
        } else {
            int rc = cli_apply(p, argc, argv, &i, target, seen);
            if (rc != CLI_RUN)
                return rc;
        }
    }
    return CLI_RUN;
}

// o->size decides how many bytes are written at `at`, so it must match the field there. A custom
// row's take function can call this too.
int cli_take_number(const char *program, const CliOption *o, const char *value, void *at) {
    uint64_t v = 0;
    if (cli_parse_number(program, o->name, value, o->min, o->max, &v) != 0)
        return -1;
    if (o->size == sizeof(uint32_t)) {
        uint32_t narrow = (uint32_t)v; // the row's max fits (cli_check_table)
        memcpy(at, &narrow, sizeof narrow);
        return 0;
    }
    if (o->size == sizeof(uint64_t)) {
        memcpy(at, &v, sizeof v);
        return 0;
    }
    cli_error("%s: %s: the option table gives no value size\n", program, o->name);
    return -1;
}

// What a row needs to be parsed and printed; the first fault found is named.
static const char *cli_row_fault(const CliOption *o) {
    int takes_value = o->kind == CLI_TEXT || o->kind == CLI_NUMBER || o->kind == CLI_CUSTOM;
    // A lone "-" is refused because cli_parse treats it as an operand and would not look it up.
    if (o->name == NULL || o->name[0] != '-' || o->name[1] == '\0')
        return "a name must start with '-'";
    if (o->help == NULL || o->help[0] == '\0')
        return "no help text";
    // cli_store prints o->arg when a value is missing, so it may not be NULL there.
    if (takes_value != (o->arg != NULL))
        return "a row has an argument name exactly when it takes a value";
    if (o->def != NULL && !takes_value)
        return "only a row that takes a value has a default";
    if (o->kind == CLI_CUSTOM && o->take == NULL)
        return "a custom row needs its take function";
    // A custom row with a range takes its number through cli_take_number.
    int number = o->kind == CLI_NUMBER || (o->kind == CLI_CUSTOM && o->max > 0);
    if (number && o->size != sizeof(uint32_t) && o->size != sizeof(uint64_t))
        return "a number is 4 or 8 bytes";
    // With 4 bytes, a maximum of 4294967296 is refused: cli_take_number would narrow that value to
    // 0.
    if (number && (o->min > o->max || (o->size == 4 && o->max > UINT32_MAX)))
        return "the range does not fit the value";
    return NULL;
}

int cli_check_table(const CliProgram *p) {
    for (size_t i = 0; i < p->count; i++) {
        const CliOption *o = &p->options[i];
        const char *fault = cli_row_fault(o);
        // Looking only at earlier rows compares each pair once. The loop is skipped once a fault
        // is known, so o->name is not NULL in strcmp.
        for (size_t j = 0; fault == NULL && j < i; j++) {
            const CliOption *q = &p->options[j];
            const char *names[] = {q->name, q->alias};
            for (const char *n : names)
                if (n != NULL &&
                    (strcmp(n, o->name) == 0 || (o->alias && strcmp(n, o->alias) == 0)))
                    fault = "a name of an earlier row";
        }
        if (fault != NULL) {
            cli_error("%s: option table row %lu (%s): %s\n", p->name, (unsigned long)i,
                      o->name ? o->name : "?", fault);
            return -1;
        }
    }
    return 0;
}
