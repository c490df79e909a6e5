// -j's command lines: a --server-cmd split into words, and each word quoted
// for a Windows command line so that the program splits it back the same
// (under Wine the quoted line goes through CommandLineToArgvW itself).
#include "check/run/check_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

std::string quoted(const char *arg, int first) {
    char out[256] = "";
    EXPECT_EQ(check_proc_quote_arg(arg, first, out, sizeof out), 0) << arg;
    return out;
}

struct QuoteCase {
    const char *arg, *want;
};

TEST(CheckProcessWords, QuotesAsWindowsProgramsSplit) {
    const QuoteCase cases[] = {
        {"plain", "plain"},
        {"", "\"\""}, // an empty word must still be a word
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},             // no blank: backslashes stay plain
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""}, // before the closing quote: doubled
        {"a\\\"b", "\"a\\\\\\\"b\""},           // a backslash before a quote: 2n+1
        {"a\\\\b c", "\"a\\\\b c\""},           // backslashes not before a quote stay
    };
    for (const QuoteCase &c : cases)
        EXPECT_EQ(quoted(c.arg, 0), c.want) << c.arg;
    // The program's name: CreateProcess takes it up to the next quote.
    EXPECT_EQ(quoted("C:\\Program Files\\s.exe", 1), "\"C:\\Program Files\\s.exe\"");
    EXPECT_EQ(quoted("C:\\bin\\", 1), "C:\\bin\\");
}

TEST(CheckProcessWords, AWholeLineAndItsLimit) {
    char line[64] = "";
    const char *words[] = {"s.exe", "--name", "a b", "x\"y"};
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(check_proc_quote_arg(words[i], i == 0, line, sizeof line), 0);
    EXPECT_STREQ(line, "s.exe --name \"a b\" \"x\\\"y\"");
    char small[8] = "";
    EXPECT_EQ(check_proc_quote_arg("too long", 0, small, sizeof small), -1);
    EXPECT_STREQ(small, "") << "a word that does not fit leaves the line as it was";
    EXPECT_EQ(check_proc_quote_arg("12345678", 0, small, sizeof small), -1) << "the NUL needs room";
    EXPECT_EQ(check_proc_quote_arg("1234567", 0, small, sizeof small), 0);
}

#ifdef _WIN32
TEST(CheckProcessWords, CommandLineToArgvWSplitsItBack) {
    const std::vector<std::string> words = {"C:\\a b\\s.exe", "",   "x",  "q\"", "\\\\srv\\s p\\",
                                            "a\\\\\"b",       "\"", "\\", "t\tu"};
    char line[512] = "";
    for (size_t i = 0; i < words.size(); i++)
        ASSERT_EQ(check_proc_quote_arg(words[i].c_str(), i == 0, line, sizeof line), 0);
    wchar_t wide[512];
    MultiByteToWideChar(CP_ACP, 0, line, -1, wide, 512);
    int n = 0;
    wchar_t **got = CommandLineToArgvW(wide, &n);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(n, (int)words.size()) << line;
    for (int i = 0; i < n; i++) {
        char back[256];
        WideCharToMultiByte(CP_ACP, 0, got[i], -1, back, sizeof back, NULL, NULL);
        EXPECT_EQ(back, words[i]) << "word " << i << " of " << line;
    }
    LocalFree(got);
}
#endif

TEST(CheckProcessWords, SplitsAtBlanksWithNoShell) {
    char buffer[256];
    char *words[CHECK_PROC_MAX_ARGS + 1];
    char why[128] = "";
    ASSERT_EQ(check_proc_split("  srv  --a=\"b c\"\t$HOME;x ", buffer, sizeof buffer, words, why,
                               sizeof why),
              4u);
    EXPECT_STREQ(words[0], "srv");
    EXPECT_STREQ(words[1], "--a=\"b"); // quotes, $ and ; are plain characters
    EXPECT_STREQ(words[2], "c\"");
    EXPECT_STREQ(words[3], "$HOME;x");
    EXPECT_EQ(words[4], nullptr);
    EXPECT_EQ(check_proc_split(" \t", buffer, sizeof buffer, words, why, sizeof why), 0u);
    EXPECT_STREQ(why, "--server-cmd is empty");
}

} // namespace
