// The option table's parser and help, on a small table of every kind: what
// each command line gives, and the one line each refusal prints.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <string.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// Rows of kind flag, text and number reach their member through offsetof, so a member's type has
// to agree with its row: small is 4 bytes and big is 8, as their rows say. The custom rows and
// operands go through the take functions below, which cast the untyped pointer back to Target.
struct Target {
    int flag;
    const char *text;
    uint32_t small; // 1 .. 100
    uint64_t big;   // 0 .. 2^40
    int jobs;
    int secret;                        // --secret: hidden from the help, still taken
    std::vector<std::string> tags;     // --tag, repeatable
    std::vector<std::string> operands; // non-option arguments
};

// Prints its own message before returning -1. The refusal test expects that line alone on stderr,
// so the parser has to pass the failure on without adding a line.
int take_tag(const CliOption *, const char *value, void *target) {
    if (strcmp(value, "bad") == 0) {
        fprintf(stderr, "prog: --tag: bad is not a tag\n");
        return -1;
    }
    ((Target *)target)->tags.push_back(value);
    return 0;
}

// The number goes through a local first because jobs is an int. The local is a uint32_t to match
// the row's size of 4, and the row's range of 1 .. 64 keeps the cast to int from changing the
// value.
int take_jobs(const CliOption *o, const char *value, void *target) {
    uint32_t n = 0;
    if (cli_take_number("prog", o, value, &n) != 0)
        return -1;
    ((Target *)target)->jobs = (int)n;
    return 0;
}

// Receives "-" and whatever follows "--" as well as plain words, each exactly as typed. A nonzero
// return is how the take functions refuse; this one accepts everything.
int take_operand(const char *arg, void *target) {
    ((Target *)target)->operands.push_back(arg);
    return 0;
}

// The order and number of rows matter to the tests: the help is compared with its lines in this
// order, and the table check expects a tenth row to be reported as "row 9", counting from 0. A new
// row here changes both expectations. The custom rows leave the offset 0 because their functions
// pick the member themselves.
const CliOption kOptions[] = {
    {"--flag", NULL, CLI_FLAG, 0, offsetof(Target, flag), 0, 0, 0, NULL, NULL, "set the flag",
     NULL},
    {"--text", NULL, CLI_TEXT, 0, offsetof(Target, text), 0, 0, 0, "FILE", NULL, "a text", NULL},
    {"--small", NULL, CLI_NUMBER, 0, offsetof(Target, small), 4, 1, 100, "N", "5", "a small number",
     NULL},
    {"--big", NULL, CLI_NUMBER, 0, offsetof(Target, big), 8, 0, 1ull << 40, "N", NULL,
     "a big number", NULL},
    {"--tag", NULL, CLI_CUSTOM, CLI_REPEATABLE, 0, 0, 0, 0, "TAG", NULL, "a tag", take_tag},
    {"--jobs", "-j", CLI_CUSTOM, 0, 0, 4, 1, 64, "N", NULL, "jobs at once", take_jobs},
    {"--secret", NULL, CLI_FLAG, CLI_HIDDEN, offsetof(Target, secret), 0, 0, 0, NULL, NULL,
     "not in the help", NULL},
    {"--help", "-h", CLI_HELP, 0, 0, 0, 0, 0, NULL, NULL, "print this help and exit", NULL},
    {"--version", NULL, CLI_VERSION, 0, 0, 0, 0, 0, NULL, NULL, "print the version and exit", NULL},
};

// The last member is the operand function; the refusal test sets it to NULL in a copy to get a
// program that takes no operands.
const CliProgram kProgram = {"prog",      "[OPTION]... FILE...", "Does things.",
                             kOptions,    std::size(kOptions),   "Exit status: 0.\n",
                             take_operand};

// The braces zero the plain members of t, so a flag that was not given reads 0 and a text that was
// not given reads NULL. rc has no value until parse sets it.
struct Parsed {
    int rc;
    std::string out, err;
    Target t{};
};

// Puts the program name in front as argv[0], so an empty list still gives an argc of 1. Both
// streams are captured around the call, and each capture must be fetched again before the next
// parse, since gtest allows one capture per stream at a time.
Parsed parse(const CliProgram &p, std::vector<const char *> args) {
    args.insert(args.begin(), "prog");
    Parsed r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The cast only fits the type of argv. The strings are literals, so the parser must not write
    // to them, and a pointer into them stays good after args is gone. No NULL follows the last
    // argument, so argc alone marks the end.
    r.rc = cli_parse(&p, (int)args.size(), const_cast<char **>(args.data()), &r.t);
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// The values for --small and --big are the upper ends of their ranges, 100 and 2^40 =
// 1099511627776, which shows that the maximum itself is accepted. The closing "-j" would lack its
// value if it were still read as an option after "--".
TEST(CliOptions, BothValueFormsEveryKindAndOperands) {
    Parsed r = parse(kProgram, {"--flag", "--text=a=b", "--small", "100", "--big=1099511627776",
                                "-j4", "--tag", "x", "--tag=y", "in", "-", "--", "--flag", "-j"});
    ASSERT_EQ(r.rc, CLI_RUN) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.t.flag, 1);
    EXPECT_STREQ(r.t.text, "a=b") << "only the first '=' splits";
    EXPECT_EQ(r.t.small, 100u);
    EXPECT_EQ(r.t.big, 1ull << 40);
    EXPECT_EQ(r.t.jobs, 4);
    EXPECT_EQ(r.t.tags, (std::vector<std::string>{"x", "y"}));
    // "-" is an operand, and after "--" everything is.
    EXPECT_EQ(r.t.operands, (std::vector<std::string>{"in", "-", "--flag", "-j"}));

    // Each parse starts from a new Target, so nothing set by the long command line above can make
    // these checks pass.
    r = parse(kProgram, {"--secret"});
    ASSERT_EQ(r.rc, CLI_RUN);
    EXPECT_EQ(r.t.secret, 1) << "a hidden option is still an option";
    // The default is the text "5" in the row, yet it has to arrive as a number in small even
    // though no argument was given.
    r = parse(kProgram, {});
    ASSERT_EQ(r.rc, CLI_RUN);
    EXPECT_EQ(r.t.small, 5u) << "the row's default";
    r = parse(kProgram, {"-j", "8", "--jobs=2"});
    EXPECT_EQ(r.rc, CLI_BAD) << "-j and --jobs are one option";
    r = parse(kProgram, {"-j", "8", "--text", "--flag"});
    ASSERT_EQ(r.rc, CLI_RUN) << r.err;
    EXPECT_EQ(r.t.jobs, 8);
    EXPECT_STREQ(r.t.text, "--flag") << "the next argument is the value, whatever it looks like";
}

// args must hold at least one string, because the loop labels each case with args[0].
struct RefusalCase {
    std::vector<const char *> args;
    const char *err; // the whole of stderr: one line
};

TEST(CliOptions, EachRefusalIsOneLine) {
    // Refusals name an option by its long form, so -j0 is reported as --jobs. Direction controls
    // are shown by code point: the bytes E2 80 AE give 0x2000 + 0x2E = 202e. That literal is split
    // before the 7 because a hex escape takes in every hex digit after it. U+202F, U+206A and
    // U+061B lie just outside the escaped characters and must come through unchanged.
    const RefusalCase cases[] = {
        {{"--frobnicate"}, "prog: unknown option --frobnicate; see prog --help\n"},
        // Named without its value.
        {{"--frobnicate=3"}, "prog: unknown option --frobnicate; see prog --help\n"},
        // No prefix matching: --fla is not --flag.
        {{"--fla"}, "prog: unknown option --fla; see prog --help\n"},
        {{"-x"}, "prog: unknown option -x; see prog --help\n"},
        {{"--flag=1"}, "prog: --flag takes no value\n"},
        {{"--flag", "--flag"}, "prog: --flag given twice\n"},
        {{"--small", "1", "--small=2"}, "prog: --small given twice\n"},
        {{"-j1", "-j", "2"}, "prog: --jobs given twice\n"},
        {{"--text"}, "prog: --text needs a value (FILE)\n"},
        {{"--text="}, "prog: --text needs a value (FILE)\n"},
        {{"--tag"}, "prog: --tag needs a value (TAG)\n"},
        {{"--small"}, "prog: --small needs a number\n"},
        {{"--small", "0"}, "prog: --small takes 1 .. 100, not 0\n"},
        {{"--small=101"}, "prog: --small takes 1 .. 100, not 101\n"},
        {{"--big", "1099511627777"}, "prog: --big takes 0 .. 1099511627776, not 1099511627777\n"},
        {{"-j0"}, "prog: --jobs takes 1 .. 64, not 0\n"},
        {{"--small", "7x"}, "prog: bad number for --small: 7x\n"},
        // The row's own refusal, as it prints it.
        {{"--tag", "bad"}, "prog: --tag: bad is not a tag\n"},
        // What the user typed is shown, never obeyed: a carriage return or
        // an escape sequence would rewrite the terminal's line.
        {{"--x\r\x1b[32mok"}, "prog: unknown option --x\\x0d\\x1b[32mok; see prog --help\n"},
        {{"--small", "7\n"}, "prog: bad number for --small: 7\\x0a\n"},
        // Nor may a direction control reverse the rest of the line; the
        // characters beside the controls' ranges pass as they are.
        {{"--x\xE2\x80\xAE"
          "7\xE2\x81\xA6\xD8\x9C\xE2\x80\x8E"},
         "prog: unknown option --x\\u202e7\\u2066\\u061c\\u200e; see prog --help\n"},
        {{"--x\xE2\x80\xAF\xE2\x81\xAA\xD8\x9B"},
         "prog: unknown option --x\xE2\x80\xAF\xE2\x81\xAA\xD8\x9B; see prog --help\n"},
    };
    // stderr is compared whole, so a second line, such as a usage text, would fail the case;
    // stdout has to stay empty too.
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Parsed r = parse(kProgram, c.args);
        EXPECT_EQ(r.rc, CLI_BAD);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    CliProgram no_operands = kProgram;
    no_operands.operand = NULL;
    Parsed r = parse(no_operands, {"file"});
    EXPECT_EQ(r.rc, CLI_BAD);
    EXPECT_EQ(r.err, "prog: unexpected argument file; see prog --help\n");
}

// The -h comes after a valid option and before an unknown one: the empty stderr proves that
// parsing stopped there. The expected text leaves out --secret and starts each description at
// column 28, counting from 0.
TEST(CliOptions, HelpAndVersionAnswerAtOnce) {
    // Later arguments, even wrong ones, are not looked at.
    Parsed r = parse(kProgram, {"--flag", "-h", "--frobnicate"});
    EXPECT_EQ(r.rc, CLI_DONE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Usage: prog [OPTION]... FILE...\n"
                     "\n"
                     "Does things.\n"
                     "\n"
                     "Options:\n"
                     "      --flag                set the flag\n"
                     "      --text FILE           a text\n"
                     "      --small N             a small number (default 5; 1 .. 100)\n"
                     "      --big N               a big number (0 .. 1099511627776)\n"
                     "      --tag TAG             a tag (may be given more than once)\n"
                     "  -j, --jobs N              jobs at once (1 .. 64)\n"
                     "  -h, --help                print this help and exit\n"
                     "      --version             print the version and exit\n"
                     "\n"
                     "Exit status: 0.\n");
    // The expected version comes from cli_version(), so a new release needs no edit here.
    r = parse(kProgram, {"--version", "--frobnicate"});
    EXPECT_EQ(r.rc, CLI_DONE);
    EXPECT_EQ(r.out, std::string("prog ") + cli_version() + "\n");
    // The shared table must pass its own check, or the faults found in the extended copies below
    // could not be put down to the added row.
    EXPECT_EQ(cli_check_table(&kProgram), 0);
}

// The names take 39 columns, past the 28 where descriptions start, so the text moves to its own
// line. The first wrapped line is 28 + 51 = 79 wide; the next word, "no", would make it 82.
TEST(CliOptions, HelpWrapsWithinEightyColumns) {
    const CliOption rows[] = {
        {"--a-rather-long-option-name", NULL, CLI_TEXT, 0, 0, 0, 0, 0, "VALUE", NULL,
         "the text goes on the next line when the names leave no room, and a long text "
         "wraps at a word under the column where the help of every option starts",
         NULL},
    };
    // With NULL for the description and the closing text, those parts vanish along with their
    // blank lines.
    CliProgram p = {"prog", "[OPTION]...", NULL, rows, 1, NULL, NULL};
    testing::internal::CaptureStdout();
    cli_print_help(&p, stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Usage: prog [OPTION]...\n"
              "\n"
              "Options:\n"
              "      --a-rather-long-option-name VALUE\n"
              "                            the text goes on the next line when the names leave\n"
              "                            no room, and a long text wraps at a word under the\n"
              "                            column where the help of every option starts\n");
}

TEST(CliOptions, TableCheckNamesTheFaultyRow) {
    // Each row breaks one rule. A maximum of 2^32 is one more than 4 bytes can hold, and "--j" is
    // a new name whose short form "-j" already belongs to --jobs.
    const struct {
        CliOption row;
        const char *fault;
    } cases[] = {
        {{"flag", NULL, CLI_FLAG, 0, 0, 0, 0, 0, NULL, NULL, "h", NULL},
         "a name must start with '-'"},
        {{"--n", NULL, CLI_NUMBER, 0, 0, 4, 0, 1ull << 32, "N", NULL, "h", NULL},
         "the range does not fit the value"},
        {{"--n", NULL, CLI_NUMBER, 0, 0, 2, 0, 1, "N", NULL, "h", NULL},
         "a number is 4 or 8 bytes"},
        // A custom row with a range stores its number by the row's size.
        {{"--c", NULL, CLI_CUSTOM, 0, 0, 0, 1, 9, "N", NULL, "h", take_jobs},
         "a number is 4 or 8 bytes"},
        {{"--t", NULL, CLI_TEXT, 0, 0, 0, 0, 0, NULL, NULL, "h", NULL},
         "a row has an argument name exactly when it takes a value"},
        {{"--c", NULL, CLI_CUSTOM, 0, 0, 0, 0, 0, "X", NULL, "h", NULL},
         "a custom row needs its take function"},
        {{"--flag", NULL, CLI_FLAG, 0, 0, 0, 0, 0, NULL, NULL, "again", NULL},
         "a name of an earlier row"},
        {{"--j", "-j", CLI_FLAG, 0, 0, 0, 0, 0, NULL, NULL, "h", NULL}, "a name of an earlier row"},
        {{"--f", NULL, CLI_FLAG, 0, 0, 0, 0, 0, NULL, "1", "h", NULL},
         "only a row that takes a value has a default"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        // The good table is copied and the faulty row appended, giving it index 9. p points into
        // this vector, so the pointer is taken after push_back, which may move the rows.
        std::vector<CliOption> rows(std::begin(kOptions), std::end(kOptions));
        rows.push_back(c.row);
        CliProgram p = kProgram;
        p.options = rows.data();
        p.count = rows.size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(cli_check_table(&p), -1);
        std::string err = testing::internal::GetCapturedStderr();
        // Only the fault and the row number are looked for, which leaves the rest of the message
        // free to change.
        EXPECT_NE(err.find(c.fault), std::string::npos) << err;
        EXPECT_NE(err.find("row 9"), std::string::npos) << err;
    }
}

} // namespace
