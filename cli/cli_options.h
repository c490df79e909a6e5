// One option table per program: each row names an option, where its value
// goes, its argument name, its range and its help text. The parser and the
// --help text both come from the table, so they cannot drift apart.
//
// GNU habits: "--opt value" and "--opt=value" (and "-x value", "-xvalue"
// for a one-letter name), "--" ends the options, "-" alone is an operand,
// --help and --version answer at once. Every refusal is one line on stderr
// that starts with the program's name. An option given twice is refused
// unless its row is CLI_REPEATABLE.
#ifndef ZENDRAL_CLI_CLI_OPTIONS_H
#define ZENDRAL_CLI_CLI_OPTIONS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef enum CliKind {
    CLI_HELP,    // prints the help on stdout; the program ends with 0
    CLI_VERSION, // prints "<program> <version>" on stdout; ends with 0
    CLI_FLAG,    // no value: sets an int to 1
    CLI_TEXT,    // a value that is not empty, kept as it is (a const char *)
    CLI_NUMBER,  // a decimal number in min .. max (a uint32_t or a uint64_t)
    CLI_CUSTOM,  // a value handed to the row's take function
} CliKind;

// Row flags.
#define CLI_REPEATABLE 1u // may be given more than once (each value goes to take)
#define CLI_HIDDEN 2u     // left out of the help (an option the program gives itself)

typedef struct CliOption CliOption;

// A CLI_CUSTOM row's value: stores it in the target (the struct the table
// fills). Returns 0, or -1 after printing one line on stderr.
typedef int (*CliTakeFn)(const CliOption *option, const char *value, void *target);

struct CliOption {
    const char *name;  // "--timeout" (or "-j" for a one-letter option)
    const char *alias; // another name of the same option ("-h"), or NULL
    CliKind kind;
    unsigned flags;    // CLI_REPEATABLE, CLI_HIDDEN
    size_t offset;     // CLI_FLAG, CLI_TEXT, CLI_NUMBER: the value's offset in the target
    size_t size;       // CLI_NUMBER (and a custom row with a range): bytes of the value, 4 or 8
    uint64_t min, max; // CLI_NUMBER (and a custom row that takes numbers): accepted values
    const char *arg;   // the value's name in the help ("MS", "FILE"); NULL for none
    // The default, as the help shows it, or NULL. A number or text row's
    // default is also stored before the command line is read (custom rows
    // set theirs in the program's code).
    const char *def;
    const char *help; // one sentence or more; the help wraps it
    CliTakeFn take;   // CLI_CUSTOM
};

// A program's command line: its table and the texts around it.
typedef struct CliProgram {
    const char *name;     // "zendral-check"
    const char *synopsis; // after "Usage: <name> "; '\n' starts another usage line
    const char *about;    // paragraph after the usage lines, or NULL
    const CliOption *options;
    size_t count;
    const char *epilogue; // printed after the options ("Exit status: ..."), or NULL
    // A non-option argument; NULL: the program takes none.
    int (*operand)(const char *arg, void *target);
} CliProgram;

enum {
    CLI_RUN = 0,  // the target is filled: go ahead
    CLI_DONE = 1, // --help or --version printed: end with exit 0
    CLI_BAD = 2,  // one line went to stderr: end with the usage exit code
};

// The most rows a table may have.
#define CLI_MAX_OPTIONS 96u

// Applies argv[1 .. argc-1] to `target` through the program's table.
int cli_parse(const CliProgram *program, int argc, char **argv, void *target);

// The help: usage lines, about, one entry per row (with its range), the
// epilogue. Lines stay within 80 columns.
void cli_print_help(const CliProgram *program, FILE *out);

// Stores `value` by a number row's rules (its range, its size) at `at`.
// Returns 0, or -1 after one line naming the option and its range.
int cli_take_number(const char *program, const CliOption *option, const char *value, void *at);

// Checks that each row can be parsed and printed (names, argument names,
// ranges that fit, no name twice). Returns 0, or -1 after naming the row.
int cli_check_table(const CliProgram *program);

// The version every program of the project prints.
const char *cli_version(void);

// Row helpers: the offset and size of a member of the target struct.
#define CLI_AT(type, member) offsetof(type, member)
#define CLI_SIZE(type, member) sizeof(((type *)0)->member)

#endif
