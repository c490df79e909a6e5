// The server's command line in process: what each option sets, and what
// a refusal says (the process tests check the exit codes end to end).
#include "wire/shared_block.h"
#include "server/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int parse(std::vector<const char *> args, ServerCommandLine *line, std::string *err) {
    args.insert(args.begin(), "zendral-server");
    testing::internal::CaptureStderr();
    int rc = server_parse_command_line((int)args.size(), const_cast<char **>(args.data()), line);
    *err = testing::internal::GetCapturedStderr();
    return rc;
}

TEST(ServerCommandLine, DefaultsAndEveryOption) {
    ServerCommandLine line;
    std::string err;
    ASSERT_EQ(parse({}, &line, &err), SERVER_CLI_RUN);
    EXPECT_EQ(line.width, 640u);
    EXPECT_EQ(line.height, 480u);
    EXPECT_EQ(line.pitch, 640u) << "the pitch follows the width";
    EXPECT_EQ(line.options.block_size, (uint64_t)SHARED_BLOCK_SIZE);
    EXPECT_EQ(line.options.record_path, nullptr);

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
    EXPECT_EQ(line.options.block_size, 1u);

    ASSERT_EQ(parse({"--width", "64", "--pitch", "96"}, &line, &err), SERVER_CLI_RUN);
    EXPECT_EQ(line.pitch, 96u);
}

struct RefusalCase {
    std::vector<const char *> args;
    const char *first_line; // the message's first line on stderr
};

TEST(ServerCommandLine, RefusalsNameTheOption) {
    const std::string range = "zendral-server: --short-block takes 1 .. " +
                              std::to_string(SHARED_BLOCK_SIZE - 1) + " bytes\n";
    const RefusalCase cases[] = {
        {{"--frobnicate"}, "zendral-server: unknown option --frobnicate\n"},
        {{"--backend", "nope"}, "zendral-server: unknown backend nope\n"},
        // A text option as the last argument is not taken as that option.
        {{"--record"}, "zendral-server: unknown option --record\n"},
        {{"--height"}, "zendral-server: --height needs a number\n"},
        {{"--width", "65537"}, "zendral-server: bad number for --width: 65537\n"},
        {{"--ack-delay-ms", "-5"}, "zendral-server: --ack-delay-ms needs a number\n"},
        {{"--ack-delay-ms", "600001"}, "zendral-server: bad number for --ack-delay-ms: 600001\n"},
        // Zero is a number, but below the block's range: only the range is named.
        {{"--short-block", "0"}, range.c_str()},
        {{"--short-block", "13828120"}, "zendral-server: bad number for --short-block: 13828120\n"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.args[0]);
        ServerCommandLine line;
        std::string err;
        EXPECT_EQ(parse(c.args, &line, &err), SERVER_CLI_BAD);
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.first_line);
    }
    // A number the parser refuses: its message, then the range.
    ServerCommandLine line;
    std::string err;
    EXPECT_EQ(parse({"--short-block", "12x"}, &line, &err), SERVER_CLI_BAD);
    EXPECT_EQ(err, "zendral-server: bad number for --short-block: 12x\n" + range);
}

TEST(ServerCommandLine, HelpStopsBeforeLaterOptions) {
    ServerCommandLine line;
    std::string err;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse({"-h", "--frobnicate"}, &line, &err), SERVER_CLI_HELP);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    EXPECT_EQ(out.rfind("usage: zendral-server [options]\n", 0), 0u) << out;
}

} // namespace
