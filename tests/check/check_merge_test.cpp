// The verdict logic through the real program without a server: --merge
// reads hand-made saved runs, so every combination of stream outcome,
// gate, --regressions-only and several streams reaches the exit code and
// the JUnit counts in a few milliseconds. A merged run's code comes from
// its verdicts (never from a stored code that says otherwise), a place no
// file fills is an error, the gates let through only what failed on its
// own, and a report that could not be written outranks every stream.
#include "tests/check/check_proc_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One saved stream: `verdict` with `code` in its detail line at `place`;
// `pictures` NV12 hashes (one hex digit each, repeated) as its pictures.
struct Saved {
    const char *name, *verdict;
    int place, code;
    const char *pictures = "";
    const char *reason = "";
    const char *seconds = "0.5";
    const char *unwritten = nullptr; // the files its run did not write; none: an older file's line
};

std::string saved_text(const std::vector<Saved> &streams, const std::string &run_line) {
    std::string text = "zendral-check results 2\n" + run_line + "\n";
    for (const Saved &s : streams) {
        const std::string pictures = s.pictures;
        text += "stream 0 " + std::string(s.verdict) + " " + std::to_string(pictures.size()) + " " +
                s.name + "\n";
        text += "detail " + std::to_string(s.place) + " " + std::to_string(s.code) +
                " 0 0 -1 - - " + s.seconds + " 0 0 0 0 0 0 0 0 fluster" +
                (s.unwritten ? std::string(" ") + s.unwritten : std::string()) + "\n";
        if (s.reason[0])
            text += std::string("reason ") + s.reason + "\n";
        text += std::string("path /vectors/") + s.name + ".264\n";
        for (size_t j = 0; j < pictures.size(); j++)
            text += std::to_string(j) + " 64 48 64 0 4608 " + std::string(32, pictures[j]) + " -\n";
    }
    return text;
}

// The testsuites element's count of `what` ("failures", "errors", "skipped").
int junit_count(const std::string &xml, const std::string &what) {
    const size_t at = xml.find(" " + what + "=\"");
    return at == std::string::npos ? -1 : atoi(xml.c_str() + at + what.size() + 3);
}

class Merge : public CheckTest {
  protected:
    // Writes the streams as one saved run of `whole` streams (0: as many as
    // given) and merges it with `args`; the JUnit file is dir/TAG.xml.
    ConfResult merge(const std::vector<Saved> &streams, const std::vector<std::string> &args,
                     const std::string &tag, uint32_t whole = 0) {
        const std::string path = dir + "/" + tag + ".txt";
        const uint32_t n = whole ? whole : (uint32_t)streams.size();
        write_file(path, saved_text(streams, "run " + std::to_string(n) + " suite"));
        std::vector<std::string> argv = {"--merge", path, "--junit", dir + "/" + tag + ".xml"};
        argv.insert(argv.end(), args.begin(), args.end());
        return check(argv, tag);
    }
};

// Stream outcomes, alone and together, and what the run ends with: the
// verdict decides, a stored code only says which error an error is, and
// the worse code wins by the documented precedence.
TEST_F(Merge, ExitCodeComesFromTheVerdicts) {
    const struct Row {
        const char *why;
        std::vector<Saved> streams;
        int code, failures, errors, skipped;
    } rows[] = {
        {"a pass", {{"a", "pass", 0, 0}}, 0, 0, 0, 0},
        {"a fail saved with code 0 still fails", {{"a", "fail", 0, 0}}, 1, 1, 0, 0},
        {"a time-out saved with code 0", {{"a", "timeout", 0, 0}}, 4, 0, 1, 0},
        {"an error saved with code 0 is a fault", {{"a", "error", 0, 0}}, 1, 0, 1, 0},
        {"an error keeps its broken link", {{"a", "error", 0, 6}}, 6, 0, 1, 0},
        {"a pass saved with code 1 passes", {{"a", "pass", 0, 1}}, 0, 0, 0, 0},
        {"a pass saved with code 6 passes", {{"a", "pass", 0, 6}}, 0, 0, 0, 0},
        {"a fail saved with code 6 is a fail", {{"a", "fail", 0, 6}}, 1, 1, 0, 0},
        {"a skip alone checked nothing", {{"a", "skip", 0, 0}}, 7, 0, 0, 1},
        {"not checked alone checked nothing", {{"a", "unchecked", 0, 0}}, 7, 0, 0, 1},
        {"a skip beside a fail", {{"a", "skip", 0, 0}, {"b", "fail", 1, 1}}, 1, 1, 0, 1},
        {"a skip beside a pass", {{"a", "skip", 0, 0}, {"b", "pass", 1, 0}}, 0, 0, 0, 1},
        {"a time-out over a fail", {{"a", "fail", 0, 1}, {"b", "timeout", 1, 4}}, 4, 1, 1, 0},
        {"the order does not matter", {{"a", "timeout", 0, 4}, {"b", "fail", 1, 1}}, 4, 1, 1, 0},
        {"another client over a time-out",
         {{"a", "timeout", 0, 4}, {"b", "error", 1, 5}},
         5,
         0,
         2,
         0},
        {"no server over another client", {{"a", "error", 0, 5}, {"b", "error", 1, 3}}, 3, 0, 2, 0},
        {"a broken link over no server", {{"a", "error", 0, 3}, {"b", "error", 1, 6}}, 6, 0, 2, 0},
        {"our own fault over a broken link",
         {{"a", "error", 0, 8}, {"b", "error", 1, 6}},
         8,
         0,
         2,
         0},
        // A verdict word of no version is an error, never a pass.
        {"an unknown verdict", {{"a", "passed", 0, 0}}, 1, 0, 1, 0},
        {"a fail before a pass", {{"a", "fail", 0, 1}, {"b", "pass", 1, 0}}, 1, 1, 0, 0},
        {"the last of many passes",
         {{"a", "pass", 0, 0}, {"b", "pass", 1, 0}, {"c", "fail", 2, 0}},
         1,
         1,
         0,
         0},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string tag = "r" + std::to_string(n++);
        ConfResult run = merge(row.streams, {}, tag);
        EXPECT_EQ(run.code, row.code) << row.why << "\n" << run.out << run.err;
        const std::string xml = test_read_file(dir + "/" + tag + ".xml");
        EXPECT_EQ(junit_count(xml, "failures"), row.failures) << row.why << "\n" << xml;
        EXPECT_EQ(junit_count(xml, "errors"), row.errors) << row.why << "\n" << xml;
        EXPECT_EQ(junit_count(xml, "skipped"), row.skipped) << row.why << "\n" << xml;
    }
}

// A place of the whole run that no file fills is an error, never a pass,
// however the files' own streams went and whatever the list says.
TEST_F(Merge, MissingShardIsAnError) {
    write_file(dir + "/known.txt", "(stream 2 of 2)\n(stream 3 of 3)\n");
    const struct Row {
        const char *why;
        std::vector<Saved> streams;
        uint32_t whole;
        std::vector<std::string> args;
        int code, errors;
    } rows[] = {
        {"one place missing", {{"a", "pass", 0, 0}}, 2, {}, 1, 1},
        {"its name listed",
         {{"a", "pass", 0, 0}},
         2,
         {"--known-failures", dir + "/known.txt"},
         1,
         1},
        {"two places missing", {{"a", "pass", 1, 0}}, 3, {}, 1, 2},
        {"every place there", {{"a", "pass", 0, 0}, {"b", "pass", 1, 0}}, 2, {}, 0, 0},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string tag = "m" + std::to_string(n++);
        ConfResult run = merge(row.streams, row.args, tag, row.whole);
        EXPECT_EQ(run.code, row.code) << row.why << "\n" << run.out << run.err;
        EXPECT_EQ(lines_with(run.out, "a shard's run is missing").size(), (size_t)row.errors)
            << row.why << "\n"
            << run.out;
        const std::string xml = test_read_file(dir + "/" + tag + ".xml");
        EXPECT_EQ(junit_count(xml, "errors"), row.errors) << row.why << "\n" << xml;
        EXPECT_EQ(junit_count(xml, "skipped"), 0) << row.why << "\n" << xml;
    }
    // Parts of runs of other sizes are not one run; a file without detail
    // lines (an older zendral-check's) cannot stand for its part.
    write_file(dir + "/of3.txt", saved_text({{"a", "pass", 0, 0}}, "run 3 suite"));
    write_file(dir + "/of4.txt", saved_text({{"b", "pass", 1, 0}}, "run 4 suite"));
    write_file(dir + "/old.txt", "zendral-check results 1\nstream 0 fail 0 a\n");
    const struct {
        std::vector<std::string> files;
        const char *message;
    } refused[] = {{{"of3.txt", "of4.txt"}, "not the same run"},
                   {{"old.txt"}, "has no detail lines"}};
    for (const auto &r : refused) {
        std::vector<std::string> args = {"--merge"};
        for (const std::string &f : r.files)
            args.push_back(dir + "/" + f);
        ConfResult run = check(args, "refused");
        EXPECT_EQ(run.code, 2) << r.message << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    }
    // Two files that fill one place are no run.
    write_file(dir + "/one.txt", saved_text({{"a", "pass", 0, 0}}, "run 2 suite"));
    write_file(dir + "/two.txt", saved_text({{"b", "pass", 0, 0}}, "run 2 suite"));
    ConfResult twice = check({"--merge", dir + "/one.txt", dir + "/two.txt"}, "twice");
    EXPECT_EQ(twice.code, 2) << twice.out << twice.err;
    EXPECT_NE(twice.err.find("another file holds too"), std::string::npos) << twice.err;
}

// --known-failures: a listed stream that failed on its own is let through
// (and skipped in JUnit, so the file and the exit code agree); a time-out,
// a broken link or a stream that never ran is not, and is an <error>; a
// listed pass is "now passing", named under --quiet and marked in JUnit.
TEST_F(Merge, KnownFailuresLetThroughOnlyOwnFailures) {
    write_file(dir + "/known.txt", "a\nb\n# c is not listed\n");
    const std::vector<std::string> known = {"--known-failures", dir + "/known.txt", "--quiet"};
    const struct Row {
        const char *why;
        std::vector<Saved> streams;
        int code, failures, errors, skipped, known;
    } rows[] = {
        {"a listed fail", {{"a", "fail", 0, 1}}, 0, 0, 0, 1, 1},
        {"a listed error of its own", {{"a", "error", 0, 1}}, 0, 0, 0, 1, 1},
        {"a listed fail, an unlisted one",
         {{"a", "fail", 0, 1}, {"c", "fail", 1, 1}},
         1,
         1,
         0,
         1,
         1},
        {"two listed fails", {{"a", "fail", 0, 1}, {"b", "fail", 1, 1}}, 0, 0, 0, 2, 2},
        {"a listed time-out", {{"a", "timeout", 0, 4}}, 4, 0, 1, 0, 0},
        {"a listed broken link", {{"a", "error", 0, 6}}, 6, 0, 1, 0, 0},
        {"a listed server that never came", {{"a", "error", 0, 3}}, 3, 0, 1, 0, 0},
        {"a listed stream that never ran",
         {{"a", "error", 0, 1, "", "not run: the link to the server broke"}},
         1,
         0,
         1,
         0,
         0},
        {"a listed fail, a broken link",
         {{"a", "fail", 0, 1}, {"c", "error", 1, 6}},
         6,
         0,
         1,
         1,
         1},
        // Names match exactly: "a_" is not "a", nor is "A".
        {"a name only like a listed one",
         {{"a_", "fail", 0, 1}, {"A", "fail", 1, 1}},
         1,
         2,
         0,
         0,
         0},
        {"a listed skip", {{"a", "skip", 0, 0}, {"c", "pass", 1, 0}}, 0, 0, 0, 1, 0},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string tag = "k" + std::to_string(n++);
        ConfResult run = merge(row.streams, known, tag);
        EXPECT_EQ(run.code, row.code) << row.why << "\n" << run.out << run.err;
        const std::string xml = test_read_file(dir + "/" + tag + ".xml");
        EXPECT_EQ(junit_count(xml, "failures"), row.failures) << row.why << "\n" << xml;
        EXPECT_EQ(junit_count(xml, "errors"), row.errors) << row.why << "\n" << xml;
        EXPECT_EQ(junit_count(xml, "skipped"), row.skipped) << row.why << "\n" << xml;
        // Under --quiet the let-through streams are still named.
        const size_t known_lines = lines_with(run.out, "[known failure]").size();
        EXPECT_EQ(known_lines, (size_t)row.known) << row.why << "\n" << run.out;
    }
    // A listed pass is named under --quiet, told to come off the list and
    // marked in JUnit.
    ConfResult passing = merge({{"a", "pass", 0, 0}, {"c", "pass", 1, 0}}, known, "passing");
    EXPECT_EQ(passing.code, 0) << passing.out << passing.err;
    EXPECT_EQ(lines_with(passing.out, "[now passing]").size(), 1u) << passing.out;
    EXPECT_EQ(lines_with(passing.out, "pass        c ").size(), 0u) << passing.out;
    EXPECT_NE(passing.out.find("1 stream listed in " + dir + "/known.txt now passes"),
              std::string::npos)
        << passing.out;
    EXPECT_NE(test_read_file(dir + "/passing.xml").find("now passing: listed as a known failure"),
              std::string::npos);
}

// What a saved run may not say: counts beyond the documented bounds (a
// whole run of 4294967295 streams wrapped a size once, one of 3,000,000
// took gigabytes from a small file) and seconds that are no wall time.
// Each is refused with one line naming the file and the line, exit 2,
// before anything is allocated for it.
TEST_F(Merge, SavedRunsBeyondTheirBoundsAreRefused) {
    const struct Row {
        std::string text, message;
    } rows[] = {
        {saved_text({{"a", "pass", 0, 0}}, "run 4294967295 suite"),
         "line 2: a run of 4294967295 streams, more than the 50000"},
        {saved_text({{"a", "pass", 0, 0}}, "run 3000000 suite"), "line 2: a run of 3000000"},
        {saved_text({{"a", "pass", 0, 0}}, "run -1 suite"), "line 2: a run of 4294967295"},
        {saved_text({{"a", "pass", 0, 0, "", "", "nan"}}, "run 1 suite"), "line 4: a malformed"},
        {saved_text({{"a", "pass", 0, 0, "", "", "inf"}}, "run 1 suite"), "line 4: a malformed"},
        {saved_text({{"a", "pass", 0, 0, "", "", "-0.5"}}, "run 1 suite"), "line 4: a malformed"},
        {saved_text({{"a", "pass", 0, 0, "", "", "1e300"}}, "run 1 suite"), "line 4: a malformed"},
        {saved_text({{"a", "pass", 0, 9}}, "run 1 suite"), "line 4: a malformed"},
        // The count of files not written is a number, and the line's last.
        {saved_text({{"a", "pass", 0, 0, "", "", "0.5", "x"}}, "run 1 suite"),
         "line 4: a malformed"},
        {saved_text({{"a", "pass", 0, 0, "", "", "0.5", "-1"}}, "run 1 suite"),
         "line 4: a malformed"},
        {saved_text({{"a", "pass", 0, 0, "", "", "0.5", "4294967296"}}, "run 1 suite"),
         "line 4: a malformed"},
        {saved_text({{"a", "pass", 0, 0, "", "", "0.5", "1 2"}}, "run 1 suite"),
         "line 4: a malformed"},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string path = dir + "/b" + std::to_string(n) + ".txt";
        write_file(path, row.text);
        ConfResult run = check({"--merge", path}, "b" + std::to_string(n++));
        EXPECT_EQ(run.code, 2) << row.message << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(path + ": " + row.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Within the bounds, a declared run of 50,000 from one small file: the
    // places no file fills are errors.
    write_file(dir + "/wide.txt", saved_text({{"a", "pass", 0, 0}}, "run 50000 suite"));
    ConfResult wide = check({"--merge", dir + "/wide.txt", "--quiet"}, "wide");
    EXPECT_EQ(wide.code, 1) << wide.err;
    EXPECT_NE(wide.out.find("summary: 50000 streams, 1 passed, 0 failed, 0 skipped, 0 not "
                            "checked, 49999 errors"),
              std::string::npos)
        << wide.out.substr(wide.out.size() > 2000 ? wide.out.size() - 2000 : 0);
}

// --png pictures a saved run could not write made that run's exit 2 over
// whatever its streams did; the merged run says so once per stream and
// ends with 2 as well, the streams keeping their verdicts. A detail line
// without the count (an earlier zendral-check's) counts none.
TEST_F(Merge, PicturesNotWrittenOutrankEveryStream) {
    const struct Row {
        const char *why;
        std::vector<Saved> streams;
        int code, failures, errors, skipped;
        std::vector<std::string> said; // the --merge lines on stderr
    } rows[] = {
        {"a pass",
         {{"a", "pass", 0, 0, "", "", "0.5", "1"}},
         2,
         0,
         0,
         0,
         {"a: 1 --png picture was not written in its run"}},
        {"a fail",
         {{"a", "fail", 0, 1, "", "", "0.5", "3"}},
         2,
         1,
         0,
         0,
         {"a: 3 --png pictures were not written in its run"}},
        {"a time-out", {{"a", "timeout", 0, 4, "", "", "0.5", "1"}}, 2, 0, 1, 0, {"a: 1 "}},
        {"a broken link", {{"a", "error", 0, 6, "", "", "0.5", "1"}}, 2, 0, 1, 0, {"a: 1 "}},
        {"our own fault", {{"a", "error", 0, 8, "", "", "0.5", "1"}}, 8, 0, 1, 0, {"a: 1 "}},
        {"nothing checked", {{"a", "skip", 0, 0, "", "", "0.5", "1"}}, 2, 0, 0, 1, {"a: 1 "}},
        {"one stream of three",
         {{"a", "pass", 0, 0, "", "", "0.5", "0"},
          {"b", "pass", 1, 0, "", "", "0.5", "2"},
          {"c", "pass", 2, 0}},
         2,
         0,
         0,
         0,
         {"b: 2 "}},
        {"none written wrong", {{"a", "pass", 0, 0, "", "", "0.5", "0"}}, 0, 0, 0, 0, {}},
        {"an older file's line", {{"a", "fail", 0, 1}}, 1, 1, 0, 0, {}},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string tag = "u" + std::to_string(n++);
        ConfResult run = merge(row.streams, {"--quiet"}, tag);
        EXPECT_EQ(run.code, row.code) << row.why << "\n" << run.out << run.err;
        const std::string xml = test_read_file(dir + "/" + tag + ".xml");
        EXPECT_EQ(junit_count(xml, "failures"), row.failures) << row.why << "\n" << xml;
        EXPECT_EQ(junit_count(xml, "errors"), row.errors) << row.why << "\n" << xml;
        EXPECT_EQ(junit_count(xml, "skipped"), row.skipped) << row.why << "\n" << xml;
        const std::vector<std::string> said = lines_with(run.err, "not written");
        ASSERT_EQ(said.size(), row.said.size()) << row.why << "\n" << run.err;
        for (size_t i = 0; i < said.size(); i++)
            EXPECT_EQ(said[i].rfind("zendral-check: --merge: " + row.said[i], 0), 0u)
                << row.why << "\n"
                << said[i];
    }
}

// A report that could not be written gives exit 2 whatever the streams
// did: the results CI reads are not there. The JUnit file fails here when
// written, as the file size limit (ulimit -f) stops it past 512 bytes.
TEST_F(Merge, ReportNotWrittenOutranksEveryStream) {
    const struct Row {
        const char *why;
        std::vector<Saved> streams;
        int code;
    } rows[] = {
        {"a pass", {{"a", "pass", 0, 0}}, 2},          {"a fail", {{"a", "fail", 0, 1}}, 2},
        {"a time-out", {{"a", "timeout", 0, 4}}, 2},   {"a broken link", {{"a", "error", 0, 6}}, 2},
        {"nothing checked", {{"a", "skip", 0, 0}}, 2},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string tag = "w" + std::to_string(n++), path = dir + "/" + tag + ".txt";
        write_file(path, saved_text(row.streams, "run 1 suite"));
        // The terminal report goes through a pipe, which the limit leaves
        // alone.
        write_file(dir + "/" + tag + ".sh",
                   "ulimit -f 1; trap '' XFSZ; '" ZENDRAL_CHECK_BIN "' --merge '" + path +
                       "' --quiet --junit '" + dir + "/" + tag + ".xml' 2>&1; echo \"exit $?\"\n");
        const std::string out = test_read_command("sh '" + dir + "/" + tag + ".sh'");
        EXPECT_NE(out.find("exit " + std::to_string(row.code)), std::string::npos)
            << row.why << "\n"
            << out;
        EXPECT_NE(out.find("--junit: "), std::string::npos) << row.why << "\n" << out;
    }
}

// --compare-run with --regressions-only over merged runs: only a stream
// that got worse fails the run; without --regressions-only any change
// does. Saved streams carry no picture expectation here, so a changed
// picture of a failing stream counts as worse.
TEST_F(Merge, RegressionsOnly) {
    const std::vector<Saved> base = {{"p", "pass", 0, 0, "ab"},
                                     {"f", "fail", 1, 1, "ab"},
                                     {"e", "error", 2, 1, "ab"},
                                     {"u", "unchecked", 3, 0, "ab"}};
    write_file(dir + "/base.txt", saved_text(base, "run 4 suite"));
    const std::vector<std::string> only = {"--compare-run", dir + "/base.txt",
                                           "--regressions-only"};
    const std::vector<std::string> plain = {"--compare-run", dir + "/base.txt"};
    // The base run with one stream put in the place of its namesake (or
    // added at the end).
    auto with = [&](Saved s) {
        std::vector<Saved> now = base;
        bool put = false;
        for (Saved &b : now)
            if (std::string(b.name) == s.name) {
                s.place = b.place;
                b = s;
                put = true;
            }
        if (!put) {
            s.place = (int)now.size();
            now.push_back(s);
        }
        return now;
    };
    const struct Row {
        const char *why;
        std::vector<Saved> now;
        std::vector<std::string> args;
        int code;
    } rows[] = {
        {"the same run", base, only, 0},
        {"the same run, no gate: its failures fail", base, plain, 1},
        {"pass, then fail", with({"p", "fail", 0, 1, "ab"}), only, 1},
        {"fail, then error", with({"f", "error", 0, 1, "ab"}), only, 1},
        {"fail, then a time-out", with({"f", "timeout", 0, 4, "ab"}), only, 4},
        {"error, then fail: better", with({"e", "fail", 0, 1, "ab"}), only, 0},
        {"fail, then pass", with({"f", "pass", 0, 0, "ab"}), only, 0},
        {"fail, then pass with other pictures", with({"f", "pass", 0, 0, "ac"}), only, 0},
        {"fail, its picture changed", with({"f", "fail", 0, 1, "ac"}), only, 1},
        {"fail, a picture fewer", with({"f", "fail", 0, 1, "a"}), only, 1},
        {"fail, a picture more", with({"f", "fail", 0, 1, "abc"}), only, 1},
        {"pass, its picture changed", with({"p", "pass", 0, 0, "ac"}), only, 1},
        {"a new stream that fails", with({"n", "fail", 0, 1, "ab"}), only, 1},
        {"a new stream that errs", with({"n", "error", 0, 1, "ab"}), only, 1},
        {"a new stream that passes", with({"n", "pass", 0, 0, "ab"}), only, 0},
        {"not checked, then fail", with({"u", "fail", 0, 1, "ab"}), only, 1},
        {"not checked, then pass", with({"u", "pass", 0, 0, "ab"}), only, 0},
        {"a stream gone is no regression",
         {{"f", "fail", 0, 1, "ab"}, {"e", "error", 1, 1, "ab"}},
         only,
         0},
        {"a stream gone, no gate: a change",
         {{"p", "pass", 0, 0, "ab"}, {"u", "unchecked", 1, 0, "ab"}},
         plain,
         1},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string tag = "g" + std::to_string(n++);
        ConfResult run = merge(row.now, row.args, tag);
        EXPECT_EQ(run.code, row.code) << row.why << "\n" << run.out << run.err;
        // A run that passed has no failure or error a CI would count.
        const std::string xml = test_read_file(dir + "/" + tag + ".xml");
        if (row.code == 0) {
            EXPECT_EQ(junit_count(xml, "failures"), 0) << row.why << "\n" << xml;
            EXPECT_EQ(junit_count(xml, "errors"), 0) << row.why << "\n" << xml;
        }
    }
    // A verdict that changed while every picture stayed is a change too:
    // a stream that erred and now passes fails a plain --compare-run.
    write_file(dir + "/erred.txt", saved_text({{"x", "error", 0, 1, "ab"}}, "run 1 suite"));
    ConfResult healed =
        merge({{"x", "pass", 0, 0, "ab"}}, {"--compare-run", dir + "/erred.txt"}, "healed");
    EXPECT_EQ(healed.code, 1) << healed.out << healed.err;
    EXPECT_NE(healed.out.find("changed: x: pass, "), std::string::npos) << healed.out;
}

} // namespace
