// zendral-check's command line in process: a table of command lines and
// what each gives (the options set, or the one line a refusal prints).
// Refusals that need files or a server are in check_cli_test.cpp.
#include "check/check_args.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Feeds command lines to zendral-check's argument parser in process and compares the result code,
// the captured stdout and stderr and the filled options with what is expected. The table tests
// pass each line through parse(), which hands back a Parsed whose options the test must release
// with check_options_free, after a refusal as well as after a run. Accepted lines carry a callback
// that inspects the options, refused lines the exact text of stderr. The remaining tests compare
// the help with the option table check_cli and map results to exit codes.
struct Parsed {
    CheckArgsResult result;
    std::string out, err;
    CheckOptions o;
};

// Puts the program name in front, so an empty list still gives an argc of 1. The list is taken by
// value, which leaves the case tables unchanged by the insertion.
Parsed parse(std::vector<const char *> args) {
    args.insert(args.begin(), "zendral-check");
    Parsed p;
    // Googletest allows one capture per stream at a time, so both captures started here must be
    // ended by their Get calls before the next parse().
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The vector holds exactly argc pointers with no null after them, so parsing has to stop by
    // the count. Nothing sets p.o beforehand; the tests rely on this call to leave it fit for
    // freeing even when it refuses.
    p.result = check_parse_args((int)args.size(), const_cast<char **>(args.data()), &p.o);
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
    // The pointer array dies with this call, but the strings it points to are literals. Options
    // may therefore point at an argument's text, never into the array.
    return p;
}

struct RunCase {
    std::vector<const char *> args;
    std::function<void(const CheckOptions &)> expect;
};

TEST(CheckArgs, WhatEachCommandLineSets) {
    const RunCase cases[] = {
        {{"a.264"},
         [](const CheckOptions &o) {
             // The defaults, from the option table.
             EXPECT_EQ(o.timeout_ms, 20000u);
             // The default is far above zero, yet --max-pictures=0 is a legal value in the last
             // case, unlike a zero --timeout, which is refused.
             EXPECT_EQ(o.max_pictures, 1000000u);
             EXPECT_STREQ(o.png_dir, ".");
             EXPECT_EQ(o.idle_timeout_given, 0);
             EXPECT_EQ(o.list_pictures, 1) << "one stream lists its pictures";
             ASSERT_EQ(o.stream_count, 1u);
             EXPECT_EQ(o.streams[0].kind, 0u);
         }},
        {{"--timeout=1", "--idle-timeout=3600000", "--stop-after", "4294967294", "--png=0,7",
          "--png-dir=out", "--kind=MPEG2", "--quiet", "x.bin", "-"},
         [](const CheckOptions &o) {
             // The numbers here are the ends of their ranges: 1 for --timeout, 3600000 for
             // --idle-timeout and 4294967294 for --stop-after. The refusal table holds values one
             // step outside such ranges, such as 0 and 3600001.
             EXPECT_EQ(o.timeout_ms, 1u);
             EXPECT_EQ(o.idle_timeout_ms, 3600000u);
             EXPECT_EQ(o.idle_timeout_given, 1);
             EXPECT_EQ(o.stop_after, 4294967294u);
             ASSERT_EQ(o.png_count, 2u);
             EXPECT_EQ(o.png_index[1], 7u);
             EXPECT_STREQ(o.png_dir, "out");
             EXPECT_EQ(o.list_pictures, 0);
             // A lone "-" counts as a stream, so "x.bin" and "-" make two. ASSERT stops the
             // callback here if the count is wrong, before streams[1] is read.
             ASSERT_EQ(o.stream_count, 2u);
             EXPECT_EQ(o.streams[1].kind, 3u) << "--kind holds for every stream";
         }},
        // After "--" a name that looks like an option is a stream.
        {{"--kind", "avc", "--", "--quiet"},
         [](const CheckOptions &o) {
             ASSERT_EQ(o.stream_count, 1u);
             EXPECT_STREQ(o.streams[0].path, "--quiet");
             EXPECT_EQ(o.quiet, 0);
         }},
        {{"--fluster-suite=s.json", "--resources", "r", "--junit=j.xml", "--max-pictures=0"},
         [](const CheckOptions &o) {
             // This line names no stream and still runs, because the suite supplies the work;
             // without it an empty line is refused with "no stream given".
             EXPECT_STREQ(o.suite_path, "s.json");
             EXPECT_STREQ(o.junit_path, "j.xml");
             EXPECT_EQ(o.max_pictures, 0u);
             EXPECT_EQ(o.list_pictures, 0);
         }},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Parsed p = parse(c.args);
        EXPECT_EQ(p.result, CHECK_ARGS_RUN) << p.err;
        EXPECT_EQ(p.err, "");
        // A refused line has already failed above; its options are not handed to the callback,
        // which would index streams that may not be there.
        if (p.result == CHECK_ARGS_RUN)
            c.expect(p.o);
        check_options_free(&p.o);
    }
}

struct RefusalCase {
    std::vector<const char *> args;
    const char *err; // the whole of stderr: one line
};

// The whole of stderr is compared, so a second message or a changed word fails. For a list, the
// message names only the item at fault: "1,4294967295" is refused for its second number alone.
TEST(CheckArgs, EachRefusalIsOneLine) {
    const RefusalCase cases[] = {
        {{"--frobnicate", "a.264"},
         "zendral-check: unknown option --frobnicate; see zendral-check --help\n"},
        {{"--timeout", "0", "a.264"}, "zendral-check: --timeout takes 1 .. 3600000, not 0\n"},
        {{"--timeout=3600001", "a.264"},
         "zendral-check: --timeout takes 1 .. 3600000, not 3600001\n"},
        {{"--idle-timeout", "0", "a.264"},
         "zendral-check: --idle-timeout takes 1 .. 3600000, not 0\n"},
        {{"--stop-after", "0", "a.264"},
         "zendral-check: --stop-after takes 1 .. 4294967294, not 0\n"},
        // 0xFFFFFFFF is "no picture" inside the check.
        {{"--png", "1,4294967295", "a.264"},
         "zendral-check: --png takes 0 .. 4294967294, not 4294967295\n"},
        {{"--png", "1,,2", "a.264"}, "zendral-check: --png needs a number\n"},
        {{"--timeout", "5", "--timeout=6", "a.264"}, "zendral-check: --timeout given twice\n"},
        {{"--quiet", "--quiet", "a.264"}, "zendral-check: --quiet given twice\n"},
        {{"--png", "1", "--png", "2", "a.264"}, "zendral-check: --png given twice\n"},
        {{"--quiet=yes", "a.264"}, "zendral-check: --quiet takes no value\n"},
        {{"--junit=", "a.264"}, "zendral-check: --junit needs a value (FILE)\n"},
        {{"a.264", "--save"}, "zendral-check: --save needs a value (FILE)\n"},
        {{"--kind=hevc", "a.264"},
         "zendral-check: --kind takes avc, vc1, mpeg1 or mpeg2, not hevc\n"},
        {{}, "zendral-check: no stream given; see zendral-check --help\n"},
        {{"--probe", "a.264"},
         "zendral-check: --probe takes no streams; see zendral-check --help\n"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        Parsed p = parse(c.args);
        EXPECT_EQ(p.result, CHECK_ARGS_REFUSED);
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(p.out, "");
        check_options_free(&p.o);
    }
}

TEST(CheckArgs, HelpAndVersionFromTheTable) {
    // Parsing ends at --help: the unknown --frobnicate after it, refused elsewhere, prints no
    // error here.
    Parsed p = parse({"a.264", "--help", "--frobnicate"});
    EXPECT_EQ(p.result, CHECK_ARGS_DONE);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.out.rfind("Usage: zendral-check [OPTION]... STREAM...\n", 0), 0u) << p.out;
    // An option appears in the help exactly when it lacks CLI_HIDDEN. The space after the name
    // keeps a longer name with the same start from matching, as png would in png-dir.
    for (size_t i = 0; i < check_cli.count; i++)
        EXPECT_EQ(p.out.find(std::string(check_cli.options[i].name) + " ") != std::string::npos,
                  !(check_cli.options[i].flags & CLI_HIDDEN))
            << check_cli.options[i].name;
    EXPECT_NE(p.out.find("--timeout MS"), std::string::npos) << p.out;
    // The help as one line: a row's text may wrap anywhere but in a range.
    std::string flat;
    // Turns each line break with its indent into one space: in "MS\n    no" the newline adds a
    // space, then the four blanks are skipped because flat already ends in one, giving "MS no".
    for (char ch : p.out)
        if (ch != '\n' && !(ch == ' ' && !flat.empty() && flat.back() == ' '))
            flat += ch;
        else if (ch == '\n' && !flat.empty() && flat.back() != ' ')
            flat += ' ';
    EXPECT_NE(flat.find("--timeout MS no picture, or no QorDone for a unit, this long while the "
                        "stream is fed is a time-out (default 20000; 1 .. 3600000)"),
              std::string::npos)
        << flat;
    EXPECT_NE(p.out.find("Exit status:"), std::string::npos) << p.out;
    size_t widest = 0;
    // Measures each line from its start to its newline, not counting the newline; the next line
    // starts at nl + 1.
    for (size_t at = 0, nl; (nl = p.out.find('\n', at)) != std::string::npos; at = nl + 1)
        widest = std::max(widest, nl - at);
    EXPECT_LE(widest, 79u) << p.out;
    EXPECT_EQ(cli_check_table(&check_cli), 0);
    // Must come before p is assigned again, or the first parse's options could no longer be freed.
    check_options_free(&p.o);

    p = parse({"--version"});
    EXPECT_EQ(p.result, CHECK_ARGS_DONE);
    EXPECT_EQ(p.out, std::string("zendral-check ") + cli_version() + "\n");
    check_options_free(&p.o);
}

// A command line that runs nothing ends with the code its result names:
// --help is no failure, a refusal is a usage error.
TEST(CheckArgs, ExitCodeOfACommandLineThatRunsNothing) {
    const struct {
        CheckArgsResult result;
        int code;
    } cases[] = {
        {CHECK_ARGS_DONE, CHECK_EXIT_OK},
        {CHECK_ARGS_REFUSED, CHECK_EXIT_USAGE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(check_args_exit_code(c.result), c.code) << c.result;
}

} // namespace
