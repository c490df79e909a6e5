// The server's command line in process: what each option sets, and what
// a refusal says (the process tests check the exit codes end to end).
#include "wire/shared_block.h"
#include "server/options.h"
#include "server/sources/backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds argument lists to server_parse_command_line and checks three results: the return code, the
// fields of the filled ServerCommandLine and the text printed. The tests do this through parse,
// which supplies argv[0], captures stderr around the one call and hands the text back in *err.
// Accepted lists are judged mainly by their fields, refused ones by their exact message. Stdout is
// left alone here, so a test that expects help or version text has to capture it around the call.
int parse(std::vector<const char *> args, ServerCommandLine *line, std::string *err) {
    // args is a copy, so the caller's table row keeps its own list. The name takes the place of
    // argv[0].
    args.insert(args.begin(), "zendral-server");
    testing::internal::CaptureStderr();
    // No null pointer follows the last argument, so the parser has to stop by the count.
    int rc = server_parse_command_line((int)args.size(), const_cast<char **>(args.data()), line);
    *err = testing::internal::GetCapturedStderr();
    return rc;
}

// One ServerCommandLine serves all three parses, so a value left over from an earlier one would
// show up in a later check.
TEST(ServerCommandLine, DefaultsAndEveryOption) {
    ServerCommandLine line;
    std::string err;
    ASSERT_EQ(parse({}, &line, &err), SERVER_CLI_RUN);
    EXPECT_EQ(line.width, 640u);
    EXPECT_EQ(line.height, 480u);
    EXPECT_EQ(line.pitch, 640u) << "the pitch follows the width";
    EXPECT_EQ(line.options.block_size, (uint64_t)SHARED_BLOCK_SIZE);
    EXPECT_EQ(line.options.record_path, nullptr);
    EXPECT_EQ(line.threads, 1u) << "one decoding thread unless asked";

    // No --pitch here: the pitch must come out as 64 from the new width, not stay at the 640 of
    // the first parse. 600000 is the top of the delay's range and 1 the bottom of the short
    // block's.
    ASSERT_EQ(parse({"--backend", "synth", "--width", "64", "--height", "48", "--interlaced",
                     "--record", "r.txt", "--framemd5", "f.md5", "--ack-delay-ms", "600000",
                     "--no-ack", "--no-done", "--no-picture", "--short-block", "1"},
                    &line, &err),
              SERVER_CLI_RUN);
    EXPECT_EQ(err, "");
    EXPECT_STREQ(line.options.backend->name, "synth");
    EXPECT_EQ(line.width, 64u);
    EXPECT_EQ(line.height, 48u);
    EXPECT_EQ(line.pitch, 64u);
    EXPECT_EQ(line.interlaced, 1);
    EXPECT_STREQ(line.options.record_path, "r.txt");
    EXPECT_STREQ(line.options.framemd5_path, "f.md5");
    EXPECT_EQ(line.options.ack_delay_ms, 600000u);
    EXPECT_EQ(line.options.no_ack, 1);
    EXPECT_EQ(line.options.no_done, 1);
    EXPECT_EQ(line.options.no_picture, 1);
    // --short-block has no field of its own: it replaces the full SHARED_BLOCK_SIZE in block_size.
    EXPECT_EQ(line.options.block_size, 1u);

    // A pitch that is given wins over the width: 96 stays 96 beside a width of 64.
    ASSERT_EQ(parse({"--width", "64", "--pitch", "96"}, &line, &err), SERVER_CLI_RUN);
    EXPECT_EQ(line.pitch, 96u);
}

// --threads takes a count or auto (a thread per processor, decided when the
// decoder opens).
TEST(ServerCommandLine, ThreadsTakeACountOrAuto) {
    // 1 and 64 are the ends of the accepted range; their neighbours 0 and 65 are among the
    // refusals below. For auto the field holds the marker SERVER_THREADS_AUTO, to be told apart
    // before it is used as a count.
    const struct {
        std::vector<const char *> args;
        uint64_t threads;
    } cases[] = {
        {{"--threads", "1"}, 1},
        {{"--threads", "64"}, 64},
        {{"--threads=8"}, 8},
        {{"--threads", "auto"}, SERVER_THREADS_AUTO},
        {{"--threads=auto"}, SERVER_THREADS_AUTO},
    };
    for (const auto &c : cases) {
        ServerCommandLine line;
        std::string err;
        ASSERT_EQ(parse(c.args, &line, &err), SERVER_CLI_RUN) << c.args.back();
        EXPECT_EQ(line.threads, c.threads) << c.args.back();
        EXPECT_EQ(err, "");
    }
}

TEST(ServerCommandLine, ValuesAfterAnEqualsSign) {
    ServerCommandLine line;
    std::string err;
    ASSERT_EQ(
        parse({"--backend=synth", "--width=64", "--pitch=128", "--record=r.txt"}, &line, &err),
        SERVER_CLI_RUN)
        << err;
    EXPECT_STREQ(line.options.backend->name, "synth");
    EXPECT_EQ(line.width, 64u);
    EXPECT_EQ(line.pitch, 128u);
    EXPECT_STREQ(line.options.record_path, "r.txt");
}

// Both members only point at text, so whatever a row refers to must outlive the loop over the
// table. args must not be empty, since its first entry labels the failures.
struct RefusalCase {
    std::vector<const char *> args;
    const char *err; // the whole of stderr: one line
};

TEST(ServerCommandLine, EachRefusalIsOneLineNamingTheOption) {
    // Built from the constant so the message follows the block's size; the largest short block is
    // one byte less than the full one. A named string, because the table keeps its c_str().
    const std::string range = "zendral-server: --short-block takes 1 .. " +
                              std::to_string(SHARED_BLOCK_SIZE - 1) + ", not 0\n";
    const std::string threads = "zendral-server: --threads takes auto or a number from 1 to 64\n";
    // Numbers fail in different ways: a missing value and -5 both "need a number", 12x is a "bad
    // number", and 65537 is a number outside its range. --threads has a single message for all of
    // these, the overlong number included. An unknown option is named without its "=1", and
    // --width 64 with --width=96 shows that both spellings count as the same option.
    const RefusalCase cases[] = {
        {{"--frobnicate"},
         "zendral-server: unknown option --frobnicate; see zendral-server --help\n"},
        {{"--frobnicate=1"},
         "zendral-server: unknown option --frobnicate; see zendral-server --help\n"},
        // The server takes no operands.
        {{"stream.264"},
         "zendral-server: unexpected argument stream.264; see zendral-server --help\n"},
        {{"--backend", "nope"}, "zendral-server: unknown backend nope\n"},
        {{"--record"}, "zendral-server: --record needs a value (FILE)\n"},
        {{"--record="}, "zendral-server: --record needs a value (FILE)\n"},
        {{"--no-ack=1"}, "zendral-server: --no-ack takes no value\n"},
        {{"--height"}, "zendral-server: --height needs a number\n"},
        {{"--width", "65537"}, "zendral-server: --width takes 2 .. 65536, not 65537\n"},
        {{"--width=0"}, "zendral-server: --width takes 2 .. 65536, not 0\n"},
        {{"--ack-delay-ms", "-5"}, "zendral-server: --ack-delay-ms needs a number\n"},
        {{"--ack-delay-ms", "600001"},
         "zendral-server: --ack-delay-ms takes 0 .. 600000, not 600001\n"},
        {{"--short-block", "0"}, range.c_str()},
        {{"--short-block", "12x"}, "zendral-server: bad number for --short-block: 12x\n"},
        // Neither a count in range nor auto.
        {{"--threads", "0"}, threads.c_str()},
        {{"--threads", "65"}, threads.c_str()},
        {{"--threads", "-1"}, threads.c_str()},
        {{"--threads", "4x"}, threads.c_str()},
        {{"--threads", "Auto"}, threads.c_str()},
        {{"--threads", "99999999999999999999999"}, threads.c_str()},
        {{"--threads="}, threads.c_str()},
        // Every option, flags too, is given once: a second one is refused
        // rather than silently replacing the first.
        {{"--width", "64", "--width=96"}, "zendral-server: --width given twice\n"},
        {{"--no-done", "--no-done"}, "zendral-server: --no-done given twice\n"},
        {{"--backend", "synth", "--backend", "synth"}, "zendral-server: --backend given twice\n"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.args[0]);
        ServerCommandLine line;
        std::string err;
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(parse(c.args, &line, &err), SERVER_CLI_BAD);
        EXPECT_EQ(err, c.err);
    }
}

// The unknown option comes second on purpose: had parsing gone on past -h or --version, the result
// would be SERVER_CLI_BAD.
TEST(ServerCommandLine, HelpAndVersionStopBeforeLaterOptions) {
    ServerCommandLine line;
    std::string err;
    // Must be fetched before the next CaptureStdout, as gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse({"-h", "--frobnicate"}, &line, &err), SERVER_CLI_HELP);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    // rfind from position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(out.rfind("Usage: zendral-server [OPTION]...\n", 0), 0u) << out;
    // Every row of the table is in the help, with its argument name and
    // range where it has them.
    for (size_t i = 0; i < server_cli.count; i++)
        EXPECT_NE(out.find(server_cli.options[i].name), std::string::npos)
            << server_cli.options[i].name;
    EXPECT_NE(out.find("--short-block BYTES"), std::string::npos) << out;
    EXPECT_NE(out.find("(0 .. 600000)"), std::string::npos) << out;
    EXPECT_EQ(cli_check_table(&server_cli), 0);

    testing::internal::CaptureStdout();
    // --version shares the return code of help: the text is out and there is no server to run. The
    // whole of stdout is compared, so nothing may be printed besides the version line.
    EXPECT_EQ(parse({"--version", "--frobnicate"}, &line, &err), SERVER_CLI_HELP);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("zendral-server ") + cli_version() + "\n");
}

} // namespace
