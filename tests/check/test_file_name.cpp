// Names from a suite file or a command line made into file names: nothing
// written with them lands outside its folder or on another stream's file,
// on Linux and on Windows (this program also runs under Wine).
#include "tests/check/check_test_files.h"
#include "check/report/check_file_name.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

// What no safe name may hold or be.
void expect_safe(const std::string &name, const std::string &from) {
    EXPECT_FALSE(name.empty()) << from;
    EXPECT_LE(name.size(), CHECK_FILE_NAME_MAX) << from;
    EXPECT_EQ(name.find_first_of("/\\:*?\"<>|"), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    EXPECT_NE(name.front(), '.') << name;
    EXPECT_NE(name.back(), '.') << name;
    EXPECT_NE(name.back(), ' ') << name;
    for (unsigned char c : name)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << name;
}

TEST(CheckFileName, PlainNamesAreKept) {
    const char *plain[] = {"BA1_Sony_D",     "testsrc2-320x240.m2v",
                           "CVSE2_Sony_B#2", "a b (1)",
                           "CONFIG.264",     "COM10.264",
                           "con-x",          "~x"};
    for (const char *name : plain) {
        char out[CHECK_FILE_NAME_SIZE];
        EXPECT_EQ(0, check_file_name(name, out)) << name;
        EXPECT_STREQ(name, out);
    }
}

// Each hostile name is reduced; two that reduce alike still differ.
TEST(CheckFileName, HostileNamesStayInTheirFolder) {
    const std::string long_name(300, 'x');
    const char *hostile[] = {
        "../../../../tmp/ESCAPED",
        "..",
        ".",
        "",
        "/etc/passwd",
        "C:\\Windows\\x",
        "a:b",
        "x\r\x1b[32mpass",
        "name\n",
        " lead",
        "trail.",
        "trail ",
        "CON",
        "nul.txt",
        "Com1",
        "lpt9.264",
        "a*b?c\"d<e>f|g",
        "caf\xC3\xA9",
        "\xEF\xBF\xBE",
        "a..b",
        long_name.c_str(),
        "a/b",
        "a_b~", // "a/b" reduces to "a_b" and gets a tag; "a_b~" is plain
    };
    std::set<std::string> seen;
    for (const char *name : hostile) {
        char out[CHECK_FILE_NAME_SIZE];
        check_file_name(name, out);
        expect_safe(out, name);
        EXPECT_TRUE(seen.insert(out).second) << name << " -> " << out;
    }
    char cut[CHECK_FILE_NAME_SIZE];
    EXPECT_EQ(1, check_file_name(long_name.c_str(), cut));
    EXPECT_EQ(std::string(cut).rfind(std::string(CHECK_FILE_NAME_MAX - 9, 'x') + "~", 0), 0u);
}

// Within a run, names that differ only where they were reduced, or only in
// case (one file on Windows), get files of their own; each file is made in
// the folder and nowhere else.
TEST(CheckFileName, UniqueWithinTheRunAndWritable) {
    const std::string dir = check_test_dir("names");
    // "a_b~e620c319" and "_CON~0ba0f119" are what "a/b" and "CON" reduce to.
    const char *names[] = {"a/b",   "a_b~e620c319", "a?b",           "V1", "v1", "V1", "../x", "x",
                           "..\\x", "CON",          "_CON~0ba0f119", "aux"};
    CheckFileNames made = {};
    std::set<std::string> folded;
    for (const char *name : names) {
        char out[CHECK_FILE_NAME_SIZE];
        ASSERT_EQ(0, check_file_name_unique(&made, name, out));
        expect_safe(out, name);
        std::string lower = out;
        for (char &c : lower)
            c = (char)tolower((unsigned char)c);
        EXPECT_TRUE(folded.insert(lower).second) << name << " -> " << out;
        const std::string path = dir + "/" + out + "-picture-000000.png";
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fclose(f);
    }
    check_file_names_free(&made);
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        files += entry.is_regular_file();
    EXPECT_EQ(files, std::size(names));
    check_test_remove(dir);
}

// Many streams: the set grows, and every name stays unique.
TEST(CheckFileName, ManyNames) {
    CheckFileNames made = {};
    std::set<std::string> seen;
    for (int i = 0; i < 5000; i++) {
        char out[CHECK_FILE_NAME_SIZE];
        const std::string name =
            i % 2 ? "v/" + std::to_string(i / 2) : "v_" + std::to_string(i / 2);
        ASSERT_EQ(0, check_file_name_unique(&made, name.c_str(), out));
        EXPECT_TRUE(seen.insert(out).second) << name;
    }
    EXPECT_EQ(made.count, 5000u);
    check_file_names_free(&made);
}

} // namespace
