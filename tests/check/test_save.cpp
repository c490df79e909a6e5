// The --save file read back for --compare-run: every name comes back as it
// was, so every stream is compared; a stream gone since is a change; a file
// beyond the bounds, or malformed, is refused with a one-line reason; files
// of the first version still read. Also runs under Wine.
#include "tests/check/check_test_files.h"
#include "check/stored/check_save.h"
#include "check/stored/check_save_line.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Names a stream can have: each byte the old form lost or that a parser
// could take for a separator.
const char *const kNames[] = {
    "plain.264",
    "line\nbreak",
    "cr\r",
    " lead",
    "trail ",
    "in side",
    "%41",
    "100%",
    "",
    "tab\tesc\x1b",
    "caf\xC3\xA9\xEF\xBF\xBE",
    "\xFF\x7F",
    "C:\\suite\\v.264",
};

void fill_stream(CheckStreamResult *r, const char *name, uint32_t pictures, uint32_t seed) {
    check_stream_clear(r);
    r->name = name;
    r->kind = 3;
    r->verdict = CHECK_VERDICT_PASS;
    r->first_diff = -1;
    r->picture_count = pictures;
    r->pictures = (CheckPicture *)calloc(pictures ? pictures : 1, sizeof *r->pictures);
    for (uint32_t j = 0; j < pictures; j++) {
        CheckPicture *p = &r->pictures[j];
        p->width = 64;
        p->height = 48;
        p->pitch = 64;
        p->nv12_size = 4608;
        snprintf(p->nv12_md5, sizeof p->nv12_md5, "%032x", seed + j);
        snprintf(p->bgr_md5, sizeof p->bgr_md5, "%032x", seed + 1000 + j);
    }
}

struct SavedTestRun {
    CheckRunResult run = {};
    explicit SavedTestRun(std::vector<const char *> names, uint32_t pictures = 3) {
        run.stream_count = (uint32_t)names.size();
        run.streams = check_streams_new((uint32_t)names.size() + 1);
        for (size_t i = 0; i < names.size(); i++)
            fill_stream(&run.streams[i], names[i], pictures, (uint32_t)i * 7);
    }
    ~SavedTestRun() {
        for (uint32_t i = 0; i < run.stream_count; i++)
            free(run.streams[i].pictures);
        check_streams_free(run.streams);
    }
};

// What a comparison printed, through a scratch file.
struct Printed {
    std::string path = check_test_file("compare.txt");
    FILE *f = fopen(path.c_str(), "wb+");
    std::string text() {
        fflush(f);
        return test_read_file(path);
    }
    ~Printed() {
        if (f)
            fclose(f);
        remove(path.c_str());
    }
};

TEST(CheckSave, EveryNameComesBackAndIsCompared) {
    std::vector<const char *> names(std::begin(kNames), std::end(kNames));
    SavedTestRun was(names);
    const std::string path = check_test_file("save.txt");
    char why[512];
    ASSERT_EQ(0, check_save_write(path.c_str(), &was.run, why, sizeof why)) << why;
    CheckSavedRun saved;
    ASSERT_EQ(0, check_save_read(path.c_str(), &saved, why, sizeof why)) << why;
    ASSERT_EQ(saved.stream_count, names.size());
    // The same run again, one picture of each stream changed: every stream
    // is found under its name and fails.
    SavedTestRun now(names);
    Printed out;
    ASSERT_NE(out.f, nullptr);
    uint32_t changed = 0;
    for (uint32_t i = 0; i < now.run.stream_count; i++) {
        CheckStreamResult *r = &now.run.streams[i];
        strcpy(r->pictures[1].nv12_md5, "ffffffffffffffffffffffffffffffff");
        changed += (uint32_t)check_save_compare_stream("save.txt", &saved, r, out.f, "");
        EXPECT_EQ(r->verdict, CHECK_VERDICT_FAIL) << i;
        EXPECT_EQ(r->first_diff, 1) << i;
        EXPECT_STREQ(r->expected_md5, was.run.streams[i].pictures[1].nv12_md5) << i;
    }
    EXPECT_EQ(changed, names.size());
    EXPECT_EQ(0u,
              check_save_compare_end("save.txt", &saved, &now.run, NULL, 0, changed, out.f, ""));
    EXPECT_EQ(out.text().find("new:"), std::string::npos) << out.text();
    check_save_free(&saved);
    remove(path.c_str());
}

// A stream of the saved run that this run lacks is a change; one that was
// not compared because it did not run this time is not gone, nor is one
// this run's --vector or --shard left out.
TEST(CheckSave, GoneStreamIsAChange) {
    SavedTestRun was({"a.264", "b.264", "c.264", "d.264"});
    const std::string path = check_test_file("gone.txt");
    char why[512];
    ASSERT_EQ(0, check_save_write(path.c_str(), &was.run, why, sizeof why)) << why;
    CheckSavedRun saved;
    ASSERT_EQ(0, check_save_read(path.c_str(), &saved, why, sizeof why)) << why;
    SavedTestRun now({"a.264", "c.264"});
    Printed out;
    EXPECT_EQ(0, check_save_compare_stream("gone.txt", &saved, &now.run.streams[0], out.f, ""));
    // c.264 skipped this time: not compared, but there
    const char *left_out[] = {"d.264"};
    EXPECT_EQ(1u, check_save_compare_end("gone.txt", &saved, &now.run, left_out, 1, 0, out.f, ""));
    const std::string text = out.text();
    EXPECT_NE(text.find("gone: b.264 of gone.txt is not in this run"), std::string::npos) << text;
    EXPECT_EQ(text.find("gone: c.264"), std::string::npos) << text;
    EXPECT_EQ(text.find("gone: d.264"), std::string::npos) << text;
    EXPECT_NE(text.find("1 stream changed since gone.txt"), std::string::npos) << text;
    check_save_free(&saved);
    remove(path.c_str());
}

// Files of the first version: the name is the rest of the line.
TEST(CheckSave, FirstVersionStillReads) {
    const std::string path = check_test_file("v1.txt");
    const std::string md5(32, 'a');
    FILE *f = fopen(path.c_str(), "wb");
    fprintf(f,
            "zendral-check results 1\nstream 3 pass 1 my stream.m2v\n"
            "0 64 48 64 0 4608 %s %s\nstream 0 fail 0 a?b\nstream 0 fail 0 a?b\n",
            md5.c_str(), md5.c_str());
    fclose(f);
    CheckSavedRun saved;
    char why[512];
    ASSERT_EQ(0, check_save_read(path.c_str(), &saved, why, sizeof why)) << why;
    SavedTestRun now({"my stream.m2v"}, 1);
    strcpy(now.run.streams[0].pictures[0].nv12_md5, md5.c_str());
    strcpy(now.run.streams[0].pictures[0].bgr_md5, md5.c_str());
    Printed out;
    EXPECT_EQ(0, check_save_compare_stream("v1.txt", &saved, &now.run.streams[0], out.f, ""))
        << out.text();
    // "a?b", there twice, is one stream gone.
    EXPECT_EQ(1u, check_save_compare_end("v1.txt", &saved, &now.run, NULL, 0, 0, out.f, ""))
        << out.text();
    check_save_free(&saved);
    remove(path.c_str());
}

// Beyond the bounds, or malformed: refused with one line that names the
// file and what is wrong.
TEST(CheckSave, RefusedWithOneLineReason) {
    const std::string md5(32, 'a'), pic = "0 64 48 64 0 4608 " + md5 + " " + md5 + "\n";
    const std::string head = "zendral-check results 2\n";
    std::string many_streams = head, many_lines = head + "stream 0 pass 30 x\n";
    for (int i = 0; i < 11; i++)
        many_streams += "stream 0 pass 0 s" + std::to_string(i) + "\n";
    for (int i = 0; i < 30; i++) {
        std::string line = pic;
        line.replace(0, 1, std::to_string(i));
        many_lines += line;
    }
    static const CheckSaveBounds small = {100000, 20, 10}, few_bytes = {2000, 1000, 1000},
                                 roomy = {4u << 20, 20, 10};
    const struct {
        std::string text;
        const char *reason;
        const CheckSaveBounds *bounds = &small;
    } cases[] = {
        {many_streams, "more than 10 streams"},
        {many_lines, "more than 20 lines"},
        {many_lines, "larger than 2000 bytes", &few_bytes},
        {head + "stream 0 pass 0 a b\n", "line 2: the name has a byte 32 that is not escaped"},
        {head + "stream 0 pass 0 a%G1\n", "line 2: the name has a \"%\""},
        {head + "stream 0 pass 2 a\n" + pic, "ends 1 picture lines before"},
        {head + "stream 0 pass 1 a\n" + pic + pic, "line 4: a picture line that no stream"},
        // The bound on one line, far above any name or path: refused, not cut.
        {head + "stream 0 pass 0 " + std::string(CHECK_SAVE_LINE_MAX, 'n') + "\n",
         "line 2 is longer than", &roomy},
        {head + std::string("stream 0 pass 0 a\0b\n", 20), "line 2 is not ended"},
        {"zendral-check results 9\n", "line 1: not a file of --save"},
        {"", "is empty"},
    };
    const std::string path = check_test_file("bad.txt");
    for (const auto &c : cases) {
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(c.text.data(), 1, c.text.size(), f);
        fclose(f);
        CheckSavedRun saved;
        char why[512];
        EXPECT_EQ(-1, check_save_read_within(path.c_str(), c.bounds, &saved, why, sizeof why))
            << c.reason;
        EXPECT_NE(strstr(why, c.reason), nullptr) << why;
        EXPECT_EQ(strchr(why, '\n'), nullptr) << why;
        EXPECT_NE(strstr(why, "bad.txt"), nullptr) << why;
        EXPECT_EQ(saved.stream_count, 0u);
    }
    remove(path.c_str());
}

} // namespace
