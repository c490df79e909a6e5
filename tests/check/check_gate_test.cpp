// zendral-check's gates end to end: --known-failures lets listed failures
// through and says which listed ones now pass; --compare-run with
// --regressions-only fails only for a stream that got worse than in the
// saved run.
#include "tests/check/check_proc_fixture.h"

class Gates : public CheckTest {};

// Against the synthetic server both samples differ from their framemd5
// files. Listed, they are known failures and the run passes; with one left
// off the list it fails. A listed name no stream has is said. Against the
// real decoder a listed stream passes and is "now passing".
TEST_F(Gates, KnownFailures) {
    const std::string h264 = sample_path("testsrc2-320x180.264"),
                      m1v = sample_path("testsrc2-176x144.m1v");
    write_file(dir + "/known.txt", "# decoder bugs we know of\n\ntestsrc2-320x180.264\n"
                                   "  testsrc2-176x144.m1v\t\r\nnot-here.264\n");
    write_file(dir + "/one.txt", "testsrc2-320x180.264\n");
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    ConfResult both = check({"--idle-timeout", "5000", "--stop-after", "3", "--known-failures",
                             dir + "/known.txt", "--junit", dir + "/known.xml", h264, m1v},
                            "both");
    EXPECT_EQ(both.code, 0) << both.out << both.err;
    EXPECT_EQ(lines_with(both.out, "[known failure]").size(), 2u) << both.out;
    EXPECT_NE(both.out.find("0 passed, 2 failed"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("(2 known failures, 0 now passing)"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("known failure not-here.264 (listed in"), std::string::npos)
        << both.out;
    // The JUnit file agrees with the exit code: no failure a CI would count.
    const std::string junit = test_read_file(dir + "/known.xml");
    EXPECT_NE(junit.find("failures=\"0\""), std::string::npos) << junit;
    EXPECT_EQ(lines_with(junit, "<skipped message=\"known failure (fail): ").size(), 2u) << junit;
    ConfResult one = check({"--idle-timeout", "5000", "--stop-after", "3", "--known-failures",
                            dir + "/one.txt", h264, m1v},
                           "one");
    EXPECT_EQ(one.code, 1) << one.out << one.err;
    EXPECT_EQ(lines_with(one.out, "[known failure]").size(), 1u) << one.out;

    write_file(dir + "/nul.txt", std::string("ok\nx\0y\n", 7));
    const struct {
        std::vector<std::string> args;
        const char *message;
    } bad[] = {{{"--known-failures", dir + "/none.txt", h264}, "none.txt"},
               {{"--known-failures", dir + "/nul.txt", h264}, "nul.txt: line 2"},
               {{"--regressions-only", h264}, "--regressions-only goes with --compare-run"}};
    for (const auto &b : bad) {
        ConfResult run = check(b.args, "bad");
        EXPECT_EQ(run.code, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(b.message), std::string::npos) << run.err;
    }
    if (!ZENDRAL_HAVE_AV_BACKEND)
        return;
    ASSERT_EQ(conf_stop_server(server), 0);
    start_server({"--backend", "av"});
    ConfResult fixed = check({"--known-failures", dir + "/one.txt", h264}, "fixed");
    EXPECT_EQ(fixed.code, 0) << fixed.out << fixed.err;
    EXPECT_NE(fixed.out.find("[now passing]"), std::string::npos) << fixed.out;
}

// Streams that fail their framemd5 the same way as in the saved run are no
// regression: --compare-run alone fails the run for them, with
// --regressions-only it passes, also when their (still wrong) pictures
// changed. A protocol-only stream whose pictures changed has nothing to
// tell better from worse, and is a regression.
TEST_F(Gates, RegressionsOnly) {
    const std::string stream = sample_path("testsrc2-320x180.264");
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    const std::vector<std::string> base = {"--idle-timeout", "5000", "--stop-after", "3", stream};
    auto with = [&](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    ConfResult saved = check(with(base, {"--save", dir + "/run.txt"}), "save");
    ASSERT_EQ(saved.code, 1) << saved.out << saved.err;
    ConfResult plain = check(with(base, {"--compare-run", dir + "/run.txt"}), "plain");
    EXPECT_EQ(plain.code, 1) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("no change since"), std::string::npos) << plain.out;
    ConfResult gated =
        check(with(base, {"--compare-run", dir + "/run.txt", "--regressions-only"}), "gated");
    EXPECT_EQ(gated.code, 0) << gated.out << gated.err;
    EXPECT_NE(gated.out.find("[as before]"), std::string::npos) << gated.out;
    EXPECT_NE(gated.out.find("0 streams got worse since"), std::string::npos) << gated.out;
    const std::vector<std::string> bare = {"--idle-timeout", "5000", "--stop-after", "3",
                                           "--no-compare",   stream};
    ASSERT_EQ(check(with(bare, {"--save", dir + "/bare.txt"}), "bare").code, 0);
    ASSERT_EQ(conf_stop_server(server), 0);

    start_server({"--backend", "synth", "--width", "64", "--height", "50"});
    ConfResult other =
        check(with(base, {"--compare-run", dir + "/run.txt", "--regressions-only"}), "other");
    EXPECT_EQ(other.code, 0) << other.out << other.err;
    EXPECT_NE(other.out.find("changed: testsrc2-320x180.264: picture 0"), std::string::npos)
        << other.out;
    ConfResult worse = check(with(bare, {"--compare-run", dir + "/bare.txt", "--regressions-only",
                                         "--html", dir + "/html"}),
                             "worse");
    EXPECT_EQ(worse.code, 1) << worse.out << worse.err;
    EXPECT_NE(worse.out.find("[regression]"), std::string::npos) << worse.out;
    EXPECT_NE(worse.out.find("1 stream got worse since"), std::string::npos) << worse.out;
}

// The listed names a run lacks, in one line that says how many --vector,
// --skip-vector and --shard left out, with only the names no stream has
// named; a listed stream that now passes is named under --quiet. The
// selected vectors are all skipped, so no server is needed (exit 7:
// nothing was checked).
TEST_F(Gates, ListedNamesTheRunLacks) {
    std::string vectors, known;
    for (int i = 1; i <= 4; i++) {
        const std::string name = "v" + std::to_string(i);
        vectors += std::string(i > 1 ? ", " : "") + "{\"name\": \"" + name +
                   "\", \"input_file\": \"" + name +
                   ".264\", \"output_format\": \"yuv420p\", \"result\": \"" + std::string(32, 'a') +
                   "\"}";
        known += name + "\n";
    }
    write_file(dir + "/suite.json",
               "{\"name\": \"s\", \"codec\": \"H.264\", \"test_vectors\": [" + vectors + "]}\n");
    write_file(dir + "/known.txt", known + "zz\n");
    // v1 v2 v3 selected, v4 left out; shard 1/2 runs v1 and v3, both skipped.
    ConfResult run =
        check({"--fluster-suite", dir + "/suite.json", "--vector", "v[123]", "--shard", "1/2",
               "--skip-vector", "*", "--known-failures", dir + "/known.txt", "--quiet"});
    EXPECT_EQ(run.code, 7) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "known.txt").size(), 2u) << run.out;
    EXPECT_NE(run.out.find("5 of 5 names listed in " + dir +
                           "/known.txt did not run: 1 left out by --vector, 2 skipped "
                           "(--skip-vector, or not checkable here), 1 left to other shards by "
                           "--shard, 1 the name of no stream of the run\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("known failure zz (listed in " + dir +
                           "/known.txt): no stream of the run has this name"),
              std::string::npos)
        << run.out;
}
