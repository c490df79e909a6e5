// Names, paths and reasons far longer than a fixed buffer come through
// every writer whole: the terminal line, JUnit, Markdown, HTML, and --save
// read back by --merge.
#include "tests/check/check_fixture.h"
#include "tests/check/check_test_files.h"
#include "check/model/check_text.h"
#include "check/report/check_outputs.h"
#include "check/report/check_report.h"
#include "check/stored/check_merge.h"
#include "check/stored/check_save.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>

namespace {

// Text of `bytes` bytes that every writer shows as it is (no character any
// of them escapes), with a mark at its end: a text cut short lacks it.
std::string long_text(const char *tag, size_t bytes) {
    std::string text = tag;
    for (size_t i = 0; text.size() < bytes - 4; i++)
        text += (char)('a' + i % 26);
    return text + "/END";
}

struct LongRun {
    std::string name = long_text("name", 3000), path, reason = long_text("reason", 3000),
                suite = long_text("suite", 3000), arg = long_text("arg", 3000);
    CheckRunResult run;
    LongRun() {
        path = "/streams/" + long_text("path", 5000) + ".264";
        fixture_run(&run, suite.c_str());
        CheckStreamResult *r = &run.streams[4]; // the stream with an error
        r->name = name;
        check_result_set_path(r, path.c_str());
        r->reason = reason;
        char arg0[] = "zendral-check";
        char *argv[] = {arg0, &arg[0]};
        check_run_describe(&run, 2, argv);
    }
    ~LongRun() {
        fixture_free(&run);
    }
};

// What `write` put in a file of the test's own folder.
std::string written(const std::string &dir, const std::function<void(FILE *)> &write) {
    const std::string path = dir + "/out.txt";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return "";
    write(f);
    fclose(f);
    return test_read_file(path);
}

std::string report(CheckOutputKind kind, const std::string &dir, CheckRunResult *run) {
    const std::string path = dir + (kind == CHECK_OUTPUT_HTML ? "/html" : "/report");
    char why[512] = "";
    EXPECT_EQ(0, check_output_write(kind, path.c_str(), run, why, sizeof why)) << why;
    return test_read_file(kind == CHECK_OUTPUT_HTML ? path + "/index.html" : path);
}

TEST(LongText, EveryWriterHoldsNamesPathsAndReasonsWhole) {
    LongRun l;
    const std::string dir = check_test_dir("long-text");
    const struct Row {
        const char *writer;
        std::function<std::string()> text;
        bool path, suite, command_line; // what the writer shows besides name and reason
    } rows[] = {
        {"terminal line",
         [&] {
             return written(dir, [&](FILE *f) { check_report_stream(f, "", &l.run.streams[4]); });
         },
         false, false, false},
        {"JUnit", [&] { return report(CHECK_OUTPUT_JUNIT, dir, &l.run); }, true, true, false},
        {"Markdown", [&] { return report(CHECK_OUTPUT_SUMMARY, dir, &l.run); }, false, true, false},
        {"HTML", [&] { return report(CHECK_OUTPUT_HTML, dir, &l.run); }, false, true, true},
        {"--save",
         [&] {
             const std::string path = dir + "/run.txt";
             CheckSaveFile save = {};
             char why[512] = "";
             EXPECT_EQ(0, check_save_open(&save, path.c_str(), &l.run, why, sizeof why)) << why;
             for (uint32_t i = 0; i < l.run.stream_count; i++)
                 check_save_stream(&save, &l.run.streams[i]);
             EXPECT_EQ(0, check_save_close(&save, why, sizeof why)) << why;
             return test_read_file(path);
         },
         true, true, false},
    };
    for (const Row &row : rows) {
        const std::string text = row.text();
        EXPECT_NE(text.find(l.name), std::string::npos) << row.writer << ": the name";
        EXPECT_NE(text.find(l.reason), std::string::npos) << row.writer << ": the reason";
        EXPECT_EQ(text.find(l.path) != std::string::npos, row.path) << row.writer << ": the path";
        EXPECT_EQ(text.find(l.suite) != std::string::npos, row.suite)
            << row.writer << ": the suite";
        EXPECT_EQ(text.find(l.arg) != std::string::npos, row.command_line)
            << row.writer << ": the command line";
    }
}

// --save's file read back and merged: the stream, its path and reason and
// the suite's name are the ones saved, to the last byte.
TEST(LongText, SavedAndMergedRunKeepsThemWhole) {
    LongRun l;
    const std::string dir = check_test_dir("long-merge");
    const std::string path = dir + "/run.txt";
    CheckSaveFile save = {};
    char why[512] = "";
    ASSERT_EQ(0, check_save_open(&save, path.c_str(), &l.run, why, sizeof why)) << why;
    for (uint32_t i = 0; i < l.run.stream_count; i++) {
        l.run.streams[i].run_index = i;
        l.run.streams[i].picture_count = 0; // the fixture lists no pictures
        check_save_stream(&save, &l.run.streams[i]);
    }
    ASSERT_EQ(0, check_save_close(&save, why, sizeof why)) << why;

    const CheckStreamArg files[] = {{path.c_str(), 0}};
    CheckSavedRun runs[1];
    uint32_t total = 0, count = 0;
    CheckRunResult merged = CheckRunResult();
    ASSERT_EQ(CHECK_EXIT_OK, check_merge_read(files, 1, runs, &total, &count, &merged.suite_name));
    EXPECT_EQ(merged.suite_name, l.suite);
    merged.stream_count = total > count ? total : count;
    ASSERT_EQ(merged.stream_count, l.run.stream_count);
    merged.streams = check_streams_new(merged.stream_count);
    ASSERT_EQ(CHECK_EXIT_OK, check_merge_place(files, 1, runs, &merged));
    const CheckStreamResult *r = &merged.streams[4];
    EXPECT_EQ(r->name, l.name);
    EXPECT_EQ(check_result_path(r), l.path);
    EXPECT_EQ(r->reason, l.reason);
    check_save_free(&runs[0]);
    fixture_free(&merged);
}

} // namespace
