// zendral-check at scale, end to end: -j on servers of its own equals a
// serial run, a server killed under -j costs one stream (and --retries
// runs it again), three shards merged equal the whole run, the selection
// options, --vector-timeout against a server that never ends a stream.
#include "tests/check/check_proc_fixture.h"
#include "tests/support/read_file.h"

#include <dirent.h>

#include <algorithm>
#include <ctype.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <filesystem>

namespace {

// Timing aside: every decimal number ("0.03"), every figure in
// microseconds ("56 us") and the Markdown's timing triples ("56 / 3015 /
// 5533") become "#"; other numbers stay.
std::string untimed(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (!isdigit((unsigned char)text[i]) || (i > 0 && isalnum((unsigned char)text[i - 1]))) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && (isdigit((unsigned char)text[end]) || text[end] == '.' ||
                                     text.compare(end, 3, " / ") == 0))
            end += text.compare(end, 3, " / ") == 0 ? 3 : 1;
        const std::string number = text.substr(i, end - i);
        const bool timing = number.find('.') != std::string::npos ||
                            number.find(" / ") != std::string::npos ||
                            text.compare(end, 3, " us") == 0;
        out += timing ? "#" : number;
        i = end;
    }
    return out;
}

// The pids of the servers whose command line holds `part`.
std::vector<pid_t> servers_with(const std::string &part) {
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        const pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string cmdline = test_read_file("/proc/" + std::string(e->d_name) + "/cmdline");
        for (char &c : cmdline)
            c = c == '\0' ? ' ' : c;
        if (cmdline.rfind(ZENDRAL_SERVER_BIN, 0) == 0 && cmdline.find(part) != std::string::npos)
            found.push_back(pid);
    }
    if (d)
        closedir(d);
    return found;
}

// The pids of the -j workers whose command line holds `part`.
std::vector<pid_t> workers_with(const std::string &part) {
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        const pid_t pid = (pid_t)atoi(e->d_name);
        std::string cmdline = test_read_file("/proc/" + std::string(e->d_name) + "/cmdline");
        for (char &c : cmdline)
            c = c == '\0' ? ' ' : c;
        if (pid > 0 && cmdline.rfind(std::string(ZENDRAL_CHECK_BIN) + " --worker ", 0) == 0 &&
            cmdline.find(part) != std::string::npos)
            found.push_back(pid);
    }
    if (d)
        closedir(d);
    return found;
}

// The niceness of each thread of `pid` (field 19 of its tasks' stat
// files); empty once it has ended.
std::vector<int> thread_nices(pid_t pid) {
    std::vector<int> nices;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        const std::string stat = test_read_file(tasks + "/" + e->d_name + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(paren + 2)); // from field 3, the state
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; i++)
            if (i == 19)
                nices.push_back(atoi(field.c_str()));
    }
    if (d)
        closedir(d);
    return nices;
}

// 1 while `pid` runs (not yet ended: a zombie has).
bool still_running(pid_t pid) {
    const std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The PNG files in `dir` and below it, relative, sorted.
std::vector<std::string> png_files(const std::string &dir) {
    std::vector<std::string> found;
    if (!std::filesystem::exists(dir))
        return found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().extension() == ".png")
            found.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

class Scale : public CheckTest {
  protected:
    // The sample streams twice and, between them, one whose framemd5 file
    // holds a wrong hash: 9 streams, one fails.
    std::vector<std::string> streams() {
        const std::string bad = dir + "/bad.m2v";
        if (test_read_file(bad).empty()) {
            write_file(bad, test_read_file(sample_path("testsrc2-320x240.m2v")));
            std::string md5 = test_read_file(sample_path("testsrc2-320x240.m2v.framemd5"));
            const size_t at = md5.rfind(", ");
            md5.replace(at + 2, 32, std::string(32, '0'));
            write_file(bad + ".framemd5", md5);
        }
        std::vector<std::string> out;
        for (int round = 0; round < 2; round++) {
            for (const char *s : {"testsrc2-176x144.m1v", "testsrc2-320x180.264",
                                  "testsrc2-320x240.m2v", "testsrc2-352x288-tff.m2v"})
                out.push_back(sample_path(s));
            if (round == 0)
                out.push_back(bad);
        }
        return out;
    }
    // Servers of -j: the av backend, marked by a record file in the test's
    // folder so that they can be found.
    std::string server_cmd(const std::string &extra = "") {
        return std::string(ZENDRAL_SERVER_BIN) + " --record " + dir + "/jobs.rec " + extra;
    }
    std::vector<std::string> with(std::vector<std::string> args,
                                  const std::vector<std::string> &more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

// -j 3 with servers of its own: the terminal, JUnit, Markdown and the exit
// code are the serial run's, timing aside; no server is left running.
TEST_F(Scale, ParallelRunEqualsSerialRun) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    start_server({"--backend", "av"});
    // The streams and a suite's vectors, whose bitmaps no report shows.
    const std::vector<std::string> items =
        with(streams(), {"--fluster-suite", sample_path("zendral-samples-mpeg2.json")});
    ConfResult serial = check(with(items, {"--quiet", "--html", dir + "/serial-html", "--junit",
                                           dir + "/serial.xml", "--summary", dir + "/serial.md"}),
                              "serial");
    ASSERT_EQ(conf_stop_server(server), 0);
    ConfProc run =
        conf_start(with({ZENDRAL_CHECK_BIN},
                        with(items, {"--quiet", "-j", "3", "--html", dir + "/jobs-html",
                                     "--server-cmd", server_cmd("--backend av"), "--junit",
                                     dir + "/jobs.xml", "--summary", dir + "/jobs.md"})),
                   session, dir + "/jobs.out", dir + "/jobs.err");
    const pid_t check_pid = run.pid;
    ConfResult jobs = {conf_wait(run, 60000), test_read_file(dir + "/jobs.out"),
                       test_read_file(dir + "/jobs.err")};
    EXPECT_EQ(serial.code, 1) << serial.out << serial.err;
    EXPECT_EQ(jobs.code, serial.code) << jobs.out << jobs.err;
    EXPECT_NE(serial.out.find("bad.m2v"), std::string::npos) << serial.out;
    EXPECT_EQ(untimed(jobs.out), untimed(serial.out));
    EXPECT_EQ(untimed(jobs.err), untimed(serial.err));
    EXPECT_EQ(untimed(test_read_file(dir + "/jobs.xml")),
              untimed(test_read_file(dir + "/serial.xml")));
    EXPECT_EQ(untimed(test_read_file(dir + "/jobs.md")),
              untimed(test_read_file(dir + "/serial.md")));
    // The HTML report shows the same pictures of the failed stream.
    const std::vector<std::string> pngs = png_files(dir + "/serial-html");
    EXPECT_FALSE(pngs.empty());
    EXPECT_EQ(png_files(dir + "/jobs-html"), pngs);
    for (const std::string &png : pngs)
        EXPECT_EQ(test_read_file(dir + "/jobs-html/" + png),
                  test_read_file(dir + "/serial-html/" + png))
            << png;
    EXPECT_TRUE(servers_with(dir + "/jobs.rec").empty());
    // Every server and worker let go of the objects of its session.
    for (int job = 1; job <= 3; job++)
        EXPECT_TRUE(conf_session_leftovers("zc" + std::to_string(check_pid % 1000000) + "-" +
                                           std::to_string(job))
                        .empty())
            << job;
}

// -j starts the costliest stream first (one server here, so its record
// shows the start order): the H.264 sample (the most pixels and, per byte,
// the dearest to decode), then the interlaced MPEG-2 one, then MPEG-1's;
// the terminal still lists them in command-line order.
TEST_F(Scale, CostliestStreamStartsFirstReportsKeepTheirOrder) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    const std::vector<std::string> order = {sample_path("testsrc2-176x144.m1v"),
                                            sample_path("testsrc2-320x180.264"),
                                            sample_path("testsrc2-352x288-tff.m2v")};
    ConfResult run = check(with({"-j", "1", "--server-cmd", server_cmd("--backend av")}, order));
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    std::vector<std::string> kinds; // each ResetStream's first three words; the kind is word 2
    for (const std::string &line : lines_with(test_read_file(dir + "/jobs.rec"), "reset-stream")) {
        const size_t at = line.find("params=");
        ASSERT_NE(at, std::string::npos) << line;
        kinds.push_back(line.substr(at + 7, 5)); // "1,0,<kind>"
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"1,0,0", "1,0,3", "1,0,2"}));
    const size_t m1v = run.out.find("testsrc2-176x144"), avc = run.out.find("testsrc2-320x180"),
                 m2v = run.out.find("testsrc2-352x288-tff");
    EXPECT_TRUE(m1v < avc && avc < m2v && m2v != std::string::npos) << run.out;
}

// Where stdout and stderr are one file (2>&1) and without --quiet, a -j
// run says each failed stream's messages as the serial run does, once and
// in its place: the file and the JUnit report are the serial run's, timing
// aside; a JUnit failure's text does not repeat its message.
TEST_F(Scale, MergedOutputUnderJobsIsTheSerialRuns) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    start_server({"--backend", "av"});
    const std::vector<std::string> items = streams();
    ConfProc serial =
        conf_start(with(with({ZENDRAL_CHECK_BIN}, items), {"--junit", dir + "/serial.xml"}),
                   session, dir + "/serial.txt", dir + "/serial.txt");
    EXPECT_EQ(conf_wait(serial, 60000), 1) << test_read_file(dir + "/serial.txt");
    ASSERT_EQ(conf_stop_server(server), 0);
    ConfProc jobs = conf_start(
        with(with({ZENDRAL_CHECK_BIN}, items),
             {"-j", "3", "--server-cmd", server_cmd("--backend av"), "--junit", dir + "/jobs.xml"}),
        session, dir + "/jobs.txt", dir + "/jobs.txt");
    EXPECT_EQ(conf_wait(jobs, 60000), 1) << test_read_file(dir + "/jobs.txt");
    const std::string merged = test_read_file(dir + "/serial.txt");
    EXPECT_NE(merged.find("bad.m2v: picture 29: MD5 differs"), std::string::npos) << merged;
    EXPECT_EQ(untimed(test_read_file(dir + "/jobs.txt")), untimed(merged));
    const std::string junit = test_read_file(dir + "/serial.xml");
    EXPECT_EQ(untimed(test_read_file(dir + "/jobs.xml")), untimed(junit));
    EXPECT_NE(junit.find("<failure type=\"fail\" message=\""), std::string::npos) << junit;
    EXPECT_EQ(junit.find("</failure>"), std::string::npos) << junit;
}

// A server killed with SIGKILL under -j 2: its stream is an error, the
// others pass, the run completes with exit 6 and no server is left; with
// --retries 1 the stream runs again on the started-again server, passes,
// and every report says it was retried.
TEST_F(Scale, ServerKilledUnderJobs) {
    std::vector<std::string> many;
    for (int i = 0; i < 12; i++)
        many.push_back(sample_path("testsrc2-320x180.264"));
    for (const char *retries : {"0", "1"}) {
        SCOPED_TRACE(std::string("--retries ") + retries);
        // Each reset is answered 150 ms late: the run lasts about a second.
        const std::vector<std::string> args = {
            "--no-compare",
            "--kind",
            "avc",
            "--idle-timeout",
            "2000",
            "--stop-after",
            "2",
            "-j",
            "2",
            "--retries",
            retries,
            "--server-cmd",
            server_cmd("--backend synth --width 64 --height 64 --ack-delay-ms 150"),
            "--junit",
            dir + "/killed.xml"};
        ConfProc run = conf_start(with(with({ZENDRAL_CHECK_BIN}, args), many), session,
                                  dir + "/killed.out", dir + "/killed.err");
        std::vector<pid_t> servers;
        for (int i = 0; i < 500 && servers.size() < 2; i++, usleep(10000))
            servers = servers_with(dir + "/jobs.rec");
        ASSERT_EQ(servers.size(), 2u);
        // Once pictures are served (the servers share one record file).
        for (int i = 0;
             i < 1000 && test_read_file(dir + "/jobs.rec").find("picture") == std::string::npos;
             i++)
            usleep(10000);
        usleep(200000);
        kill(servers[0], SIGKILL);
        const pid_t check_pid = run.pid;
        const int code = conf_wait(run, 60000);
        const std::string out = test_read_file(dir + "/killed.out");
        const std::string junit = test_read_file(dir + "/killed.xml");
        EXPECT_EQ(lines_with(out, "testsrc2-320x180.264").size(), 12u) << out;
        if (std::string(retries) == "0") {
            EXPECT_EQ(code, 6) << out << test_read_file(dir + "/killed.err");
            EXPECT_EQ(lines_with(out, "error ").size(), 1u) << out;
            EXPECT_EQ(lines_with(out, "pass ").size(), 11u) << out;
        } else {
            EXPECT_EQ(code, 0) << out << test_read_file(dir + "/killed.err");
            EXPECT_EQ(lines_with(out, "pass ").size(), 12u) << out;
            EXPECT_EQ(lines_with(out, "retried 1 time").size(), 1u) << out;
            EXPECT_NE(junit.find("retried 1 time: "), std::string::npos) << junit;
        }
        EXPECT_TRUE(servers_with(dir + "/jobs.rec").empty());
        // The killed server's objects were taken over by the one started
        // again in its session, which removed them when it was stopped.
        const std::string sessions = "zc" + std::to_string(check_pid % 1000000) + "-";
        EXPECT_TRUE(conf_session_leftovers(sessions + "1").empty());
        EXPECT_TRUE(conf_session_leftovers(sessions + "2").empty());
    }
}

// A --server-cmd whose server never comes up: each job ends after its
// second start found no server, every stream is an error (never a pass),
// exit 3, and nothing is left running.
TEST_F(Scale, ServerThatNeverStarts) {
    ConfResult run =
        check({"--no-compare", "-j", "2", "--server-cmd", "false " + dir + "/jobs.rec",
               sample_path("testsrc2-320x180.264"), sample_path("testsrc2-176x144.m1v"),
               sample_path("testsrc2-320x240.m2v")});
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "error ").size(), 3u) << run.out;
    EXPECT_EQ(lines_with(run.out, "pass ").size(), 0u) << run.out;
    EXPECT_EQ(lines_with(run.out, "no server in session zc").size() +
                  lines_with(run.out, "no job has a server left").size(),
              3u)
        << run.out;
    EXPECT_TRUE(servers_with(dir + "/jobs.rec").empty());
    // A -j run that cannot begin reports nothing as passed: a bad session
    // name, or one named twice (two jobs would share one server).
    const struct {
        const char *sessions, *says;
    } refused[] = {
        {"no.dots", "not a valid session name"},
        {"a,a", "--sessions names \"a\" twice"},
        {"a,b,a", "--sessions names \"a\" twice"},
        {"a,b,c,b", "--sessions names \"b\" twice"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.sessions);
        remove((dir + "/bad.md").c_str());
        ConfResult bad = check({"--no-compare", "--sessions", r.sessions, "--summary",
                                dir + "/bad.md", sample_path("testsrc2-320x180.264")},
                               "bad");
        EXPECT_EQ(bad.code, 2) << bad.out << bad.err;
        EXPECT_NE(bad.err.find(r.says), std::string::npos) << bad.err;
        EXPECT_EQ(bad.out.find("passed"), std::string::npos) << bad.out;
        EXPECT_EQ(test_read_file(dir + "/bad.md").find("pass"), std::string::npos);
    }
}

// Three shards, each saved, merged: the terminal lines, JUnit, Markdown and
// the exit code of the whole run; without one shard's file the missing
// streams are errors, never passes.
TEST_F(Scale, ThreeShardsMergedEqualTheWholeRun) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    start_server({"--backend", "av"});
    ConfResult whole = check(
        with(streams(), {"--junit", dir + "/whole.xml", "--summary", dir + "/whole.md"}), "whole");
    std::vector<std::string> runs = {"--merge"};
    for (int k = 1; k <= 3; k++) {
        const std::string save = dir + "/shard-" + std::to_string(k) + ".txt";
        ConfResult shard =
            check(with(streams(), {"--shard", std::to_string(k) + "/3", "--save", save}),
                  "shard" + std::to_string(k));
        EXPECT_EQ(lines_with(shard.out, " pictures  ").size(), 3u) << shard.out;
        runs.push_back(save);
    }
    ConfResult merged = check(
        with(runs, {"--junit", dir + "/merged.xml", "--summary", dir + "/merged.md"}), "merged");
    EXPECT_EQ(whole.code, 1) << whole.out << whole.err;
    EXPECT_EQ(merged.code, whole.code) << merged.out << merged.err;
    EXPECT_EQ(untimed(merged.out), untimed(whole.out));
    EXPECT_EQ(untimed(test_read_file(dir + "/merged.xml")),
              untimed(test_read_file(dir + "/whole.xml")));
    EXPECT_EQ(untimed(test_read_file(dir + "/merged.md")),
              untimed(test_read_file(dir + "/whole.md")));

    runs.pop_back();
    ConfResult part = check(runs, "part");
    EXPECT_EQ(part.code, 1) << part.out << part.err;
    EXPECT_EQ(lines_with(part.out, "a shard's run is missing").size(), 3u) << part.out;
}

// --list (no server), --vector, --skip-vector, --shard in the list, two
// suites and streams in one run, and --fail-fast. The list names an input
// that would run but cannot be read "missing" (exit 2), counts what runs,
// what is skipped and what is missing apart, and names the expectation a
// stream would really get.
TEST_F(Scale, SelectionOptions) {
    const std::string m2 = sample_path("zendral-samples-mpeg2.json");
    const std::string m1 = sample_path("zendral-samples-mpeg1.json");
    const std::string h264 = sample_path("testsrc2-320x180.264");
    write_file(dir + "/clip.264", test_read_file(h264)); // no .framemd5 beside it
    const std::string gone = dir + "/gone.264";
    const std::string suite = dir + "/suite.json";
    write_file(suite, "{\"name\": \"mini\", \"codec\": \"H.264\", \"test_vectors\": ["
                      "{\"name\": \"Here\", \"input_file\": \"clip.264\", \"output_format\": "
                      "\"yuv420p\", \"result\": \"" +
                          std::string(32, '0') +
                          "\"}, {\"name\": \"Gone\", \"input_file\": \"gone.264\", "
                          "\"output_format\": \"yuv420p\", \"result\": \"" +
                          std::string(32, '0') + "\"}]}\n");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines; // each a line's start, in order
        const char *tail;
        int code = 0;
    } cases[] = {
        {{h264, gone, dir + "/clip.264"},
         {"run     H.264    framemd5   testsrc2-320x180.264",
          "missing H.264    none       gone.264  open(" + gone + "): No such file or directory",
          "run     H.264    none       clip.264"},
         "3 of 3 streams in this run: 2 to run, 0 skipped, 1 missing",
         2},
        {{"--fluster-suite", suite},
         {"run     H.264    fluster    Here", "missing H.264    fluster    Gone  input of Gone: "},
         "2 of 2 streams in this run: 1 to run, 0 skipped, 1 missing",
         2},
        // A skipped vector is not opened: its input may be gone.
        {{"--fluster-suite", suite, "--skip-vector", "Gone"},
         {"run     H.264    fluster    Here", "skip    H.264    fluster    Gone  --skip-vector"},
         "2 of 2 streams in this run: 1 to run, 1 skipped, 0 missing"},
        {{"--fluster-suite", m2, "--fluster-suite", m1, h264},
         {"run     H.264    framemd5   testsrc2-320x180.264",
          "run     MPEG-2   fluster    testsrc2-320x240",
          "run     MPEG-2   fluster    testsrc2-352x288-tff", "run     MPEG-1   fluster    "},
         "4 of 4 streams in this run: 4 to run, 0 skipped, 0 missing"},
        {{"--fluster-suite", m2, "--vector", "*tff", "--vector", "*.264", h264},
         {"run     H.264", "run     MPEG-2   fluster    testsrc2-352x288-tff"},
         "2 of 2 streams in this run: 2 to run, 0 skipped"},
        {{"--fluster-suite", m2, "--skip-vector", "testsrc2-3[0-3]?x*", h264},
         {"skip    H.264    framemd5   testsrc2-320x180.264  --skip-vector testsrc2-3[0-3]?x*",
          "skip    MPEG-2   fluster    testsrc2-320x240  --skip-vector",
          "run     MPEG-2   fluster    testsrc2-352x288-tff"},
         "3 of 3 streams in this run: 1 to run, 2 skipped, 0 missing"},
        // Every third from the second on: the second and (none) the fifth.
        {{"--fluster-suite", m2, "--fluster-suite", m1, h264, "--shard", "2/3"},
         {"run     MPEG-2   fluster    testsrc2-320x240"},
         "1 of 4 streams in this run (shard 2/3): 1 to run, 0 skipped, 0 missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        ConfResult run = check(with(c.args, {"--list"}));
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        std::vector<std::string> lines = lines_with(run.out, "");
        ASSERT_EQ(lines.size(), c.lines.size() + 1) << run.out;
        for (size_t i = 0; i < c.lines.size(); i++)
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        EXPECT_NE(lines.back().find(c.tail), std::string::npos) << run.out;
    }
    // An empty selection checked nothing (exit 7, one line), with or without
    // --list, and before any server is looked for (none runs here).
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--vector", "nothing*", h264, "--list"},
                                               {"--vector", "nothing*", "--fluster-suite", m2}}) {
        ConfResult none = check(args, "none");
        EXPECT_EQ(none.code, 7) << none.err;
        EXPECT_EQ(none.err, "zendral-check: nothing was checked: --vector nothing*: no stream or "
                            "vector has a name that matches\n");
    }

    if (!ZENDRAL_HAVE_AV_BACKEND)
        return;
    start_server({"--backend", "av"});
    std::vector<std::string> ordered = streams();
    ConfResult fast = check(with({"--fail-fast"}, ordered), "fast");
    EXPECT_EQ(fast.code, 1) << fast.out << fast.err;
    EXPECT_EQ(lines_with(fast.out, "pass ").size(), 4u) << fast.out;
    EXPECT_EQ(lines_with(fast.out, "not run: --fail-fast after bad.m2v").size(), 4u) << fast.out;
}

// A server that never ends a stream (the synthetic source, with the idle
// rule keeping the stream open): --vector-timeout ends it as a time-out;
// with --retries 1 it runs twice and says so.
TEST_F(Scale, VectorTimeoutStopsANeverEndingStream) {
    start_server({"--backend", "synth", "--width", "64", "--height", "64"});
    const std::vector<std::string> args = {"--kind",
                                           "avc",
                                           "--no-compare",
                                           "--idle-timeout",
                                           "5000",
                                           "--quiet",
                                           "--max-pictures",
                                           "100000000",
                                           "--vector-timeout",
                                           "1",
                                           "--summary",
                                           dir + "/t.md",
                                           sample_path("testsrc2-320x180.264")};
    ConfResult once = check(args, "once");
    EXPECT_EQ(once.code, 4) << once.out << once.err;
    EXPECT_NE(once.out.find("longer than --vector-timeout (1 s)"), std::string::npos) << once.out;
    ConfResult twice = check(with(args, {"--retries", "1"}), "twice");
    EXPECT_EQ(twice.code, 4) << twice.out << twice.err;
    EXPECT_NE(twice.out.find("retried 1 time"), std::string::npos) << twice.out;
    EXPECT_NE(twice.err.find("run again (1 of 1)"), std::string::npos) << twice.err;
    EXPECT_NE(test_read_file(dir + "/t.md").find("retried 1 time"), std::string::npos);
}

// A stream that costs more than the run's even share per job runs at the
// run's priority; the jobs that take the cheaper ones run lowered by 10
// niceness steps, every thread of their server and worker. With streams
// of equal cost nothing is lowered. The niceness is read from /proc while
// the run goes on (the long stream, 50 copies of the sample, takes about
// a second; the servers decode on two threads).
TEST_F(Scale, FillerJobsRunLoweredWhileTheLongStreamRuns) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, 0);
    if (base > 9)
        GTEST_SKIP() << "runs at niceness " << base << ": no room to go 10 lower";
    const std::string sample = test_read_file(sample_path("testsrc2-320x180.264"));
    std::string long_stream;
    for (int i = 0; i < 50; i++)
        long_stream += sample;
    write_file(dir + "/long.264", long_stream);
    const struct {
        const char *what;
        std::vector<std::string> streams;
        bool lowered; // some job's processes go lower while another's stay
    } cases[] = {
        {"one long stream",
         {dir + "/long.264", sample_path("testsrc2-320x180.264"),
          sample_path("testsrc2-320x180.264"), sample_path("testsrc2-320x180.264")},
         true},
        {"equal streams", {dir + "/long.264", dir + "/long.264", dir + "/long.264"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ConfProc run =
            conf_start(with({ZENDRAL_CHECK_BIN, "--no-compare", "--kind", "avc", "-j", "3",
                             "--server-cmd", server_cmd("--backend av --threads 2")},
                            c.streams),
                       session, dir + "/nice.out", dir + "/nice.err");
        std::set<int> server_nices, worker_nices;
        bool both = false, threads_alike = true;
        for (int i = 0; i < 3000 && still_running(run.pid); i++, usleep(5000)) {
            std::set<int> servers_now, workers_now;
            for (pid_t pid : servers_with(dir + "/jobs.rec")) {
                const std::vector<int> n = thread_nices(pid);
                for (int v : n)
                    threads_alike &= v == n[0];
                servers_now.insert(n.begin(), n.end());
            }
            for (pid_t pid : workers_with(dir + "/long.264")) {
                const std::vector<int> n = thread_nices(pid);
                for (int v : n)
                    threads_alike &= v == n[0];
                workers_now.insert(n.begin(), n.end());
            }
            both |= servers_now.count(base) && servers_now.count(base + 10) &&
                    workers_now.count(base) && workers_now.count(base + 10);
            server_nices.insert(servers_now.begin(), servers_now.end());
            worker_nices.insert(workers_now.begin(), workers_now.end());
        }
        EXPECT_EQ(conf_wait(run, 60000), 0)
            << test_read_file(dir + "/nice.out") << test_read_file(dir + "/nice.err");
        EXPECT_TRUE(threads_alike);
        if (c.lowered) {
            EXPECT_TRUE(both) << "servers' niceness seen: "
                              << ::testing::PrintToString(server_nices)
                              << ", workers': " << ::testing::PrintToString(worker_nices);
        } else {
            EXPECT_EQ(server_nices, std::set<int>{base});
            EXPECT_EQ(worker_nices, std::set<int>{base});
        }
    }
}
