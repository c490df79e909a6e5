// The files zendral-check writes: what may stand at a target, that a
// refusal comes before any server is started, links followed, planted
// temporaries never written through, a killed run leaving the earlier
// files whole, and `-` as standard output.
#include "tests/check/check_proc_fixture.h"

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

// One kind of thing at a target path: how it is made (false: it cannot be
// made here, the case is skipped) and the word of its refusal.
struct BadTarget {
    const char *what;
    std::function<bool(const std::string &path)> make;
    const char *refusal;
};

bool make_socket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool made = bind(fd, (struct sockaddr *)&addr, sizeof addr) == 0;
    close(fd);
    return made;
}

// What may not stand where a file is written.
const BadTarget kNotFiles[] = {
    {"FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }, "is a FIFO"},
    {"socket", make_socket, "is a socket"},
    {"directory", [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0; },
     "is a directory"},
    // The null device's node, made in the test's folder: root only.
    {"device node",
     [](const std::string &p) {
         return geteuid() == 0 && mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
     },
     "is a device"},
    {"link to a FIFO",
     [](const std::string &p) {
         return mkfifo((p + ".fifo").c_str(), 0600) == 0 &&
                symlink((fs::path(p).filename().string() + ".fifo").c_str(), p.c_str()) == 0;
     },
     "is a FIFO"},
};

// What may not stand where a folder is written into.
const BadTarget kNotFolders[] = {
    {"file", [](const std::string &p) { return write_file(p, "kept"), true; }, "is a file"},
    {"FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }, "is a FIFO"},
    {"socket", make_socket, "is a socket"},
};

// The file and folder options: where each writes, and the extra options
// that make it write.
struct Writer {
    const char *option;
    std::vector<std::string> with;
};

const Writer kFileWriters[] = {{"--save", {}}, {"--junit", {}}, {"--summary", {}}};
const Writer kFolderWriters[] = {{"--html", {}}, {"--png-dir", {"--png", "0"}}};

// Names of temporaries in a folder.
std::vector<std::string> temporaries(const std::string &dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            found.push_back(e.path().string());
    }
    return found;
}

class CheckFiles : public CheckTest {
  protected:
    // A run that, if it got past its files, would start a "server" that
    // leaves a mark: exit 2 and no mark say the refusal came first.
    ConfResult run_before_server(const std::vector<std::string> &extra, const std::string &tag) {
        std::vector<std::string> args = {"-j",           "1",
                                         "--server-cmd", "/usr/bin/touch " + mark(),
                                         "--no-compare", sample_path("testsrc2-320x180.264")};
        args.insert(args.end(), extra.begin(), extra.end());
        return check(args, tag);
    }
    std::string mark() const {
        return dir + "/server-started";
    }
    // One short run against the synthetic server with `extra` added.
    ConfResult short_run(const std::vector<std::string> &extra, const std::string &tag) {
        std::vector<std::string> args = {
            "--no-compare",   "--stop-after", "2",
            "--idle-timeout", "2000",         sample_path("testsrc2-320x180.264")};
        args.insert(args.end(), extra.begin(), extra.end());
        return check(args, tag);
    }
};

} // namespace

// Every file option against everything that is not a regular file, and
// every folder option against everything that is not a folder: exit 2 with
// one line naming the option, before any server is started, and the thing
// there is left as it was.
TEST_F(CheckFiles, WhatIsNotAFileOrFolderIsRefusedFirst) {
    struct Case {
        const Writer *writer;
        const BadTarget *target;
    };
    std::vector<Case> cases;
    for (const Writer &w : kFileWriters)
        for (const BadTarget &t : kNotFiles)
            cases.push_back({&w, &t});
    for (const Writer &w : kFolderWriters)
        for (const BadTarget &t : kNotFolders)
            cases.push_back({&w, &t});
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.writer->option) + " at a " + c.target->what);
        const std::string path = dir + "/target" + std::to_string(n++);
        if (!c.target->make(path)) {
            printf("skipped (cannot be made here): %s\n", c.target->what);
            continue;
        }
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        std::vector<std::string> extra = c.writer->with;
        extra.insert(extra.end(), {c.writer->option, path});
        ConfResult run = run_before_server(extra, "bad");
        EXPECT_EQ(run.code, 2) << run.out << run.err;
        const std::vector<std::string> said = lines_with(run.err, c.target->refusal);
        ASSERT_EQ(said.size(), 1u) << run.err;
        EXPECT_EQ(
            said[0].rfind(std::string("zendral-check: ") + c.writer->option + ": refused: ", 0), 0u)
            << said[0];
        EXPECT_FALSE(fs::exists(mark())) << "a server was started first";
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    // --html's page itself: its place in the folder taken by a FIFO.
    ASSERT_EQ(mkdir((dir + "/html").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir + "/html/index.html").c_str(), 0600), 0);
    ConfResult page = run_before_server({"--html", dir + "/html"}, "page");
    EXPECT_EQ(page.code, 2) << page.err;
    EXPECT_NE(page.err.find("--html: refused: " + dir + "/html/index.html is a FIFO"),
              std::string::npos)
        << page.err;
    // --png's folder must be there: it is not made.
    ConfResult png = run_before_server({"--png", "0", "--png-dir", dir + "/none"}, "png");
    EXPECT_EQ(png.code, 2) << png.err;
    EXPECT_NE(png.err.find("--png-dir: "), std::string::npos) << png.err;
    EXPECT_FALSE(fs::exists(mark()));
    EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir)[0];
}

// A --png picture that cannot be written once the run is under way (its
// folder was there, but a directory stands where picture 1 goes): one line
// names the file and why, the run ends with exit 2 whatever the stream
// gave, the stream keeps the verdict of its pictures (nothing blames the
// server), and the pictures before and after it are written; the same
// under -j, whose worker takes the pictures. Its --save file keeps the
// count, so that the run merged from it ends with exit 2 as well.
TEST_F(CheckFiles, PictureNotWrittenMidRunIsTheRunsFault) {
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    const std::string own_server =
        std::string(ZENDRAL_SERVER_BIN) + " --backend synth --width 64 --height 48";
    const std::vector<std::string> jobs = {"-j", "1", "--server-cmd", own_server};
    const struct {
        const char *what;
        std::vector<std::string> extra;
        const char *verdict; // the stream's line begins so
        bool after;          // picture 2 is taken
    } rows[] = {
        {"a passing stream", {}, "pass ", true},
        {"a passing stream under -j", jobs, "pass ", true},
        // Its own error (a third picture is one too many) stays its verdict.
        {"a stream in error", {"--max-pictures", "2"}, "error ", false},
        {"a stream in error under -j",
         {"-j", "1", "--server-cmd", own_server, "--max-pictures", "2"},
         "error ",
         false},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string png = dir + "/png" + std::to_string(n++);
        ASSERT_EQ(mkdir(png.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((png + "/picture-000001.png").c_str(), 0700), 0);
        std::vector<std::string> args = {
            "--no-compare", "--stop-after", "3", "--idle-timeout", "2000",      "--png",
            "0,1,2",        "--png-dir",    png, "--save",         png + ".txt"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        args.push_back(sample_path("testsrc2-320x180.264"));
        const ConfResult run = check(args, "png");
        EXPECT_EQ(run.code, 2) << run.out << run.err;
        const std::vector<std::string> said = lines_with(run.err, "not written");
        ASSERT_EQ(said.size(), 1u) << run.err;
        EXPECT_EQ(said[0], "zendral-check: --png: " + png +
                               "/picture-000001.png not written: refused: " + png +
                               "/picture-000001.png is a directory, not a regular file");
        // The stream's line, below its picture lines.
        const std::vector<std::string> line = lines_with(run.out, " testsrc2-320x180.264 ");
        ASSERT_EQ(line.size(), 1u) << run.out;
        EXPECT_EQ(line[0].rfind(std::string("# ") + row.verdict, 0), 0u) << line[0];
        EXPECT_EQ(line[0].find("--png"), std::string::npos) << line[0];
        EXPECT_TRUE(fs::is_regular_file(png + "/picture-000000.png"));
        EXPECT_EQ(fs::is_regular_file(png + "/picture-000002.png"), row.after);
        EXPECT_TRUE(temporaries(png).empty()) << temporaries(png)[0];
        const ConfResult merged = check({"--merge", png + ".txt"}, "merged");
        EXPECT_EQ(merged.code, 2) << merged.out << merged.err;
        EXPECT_EQ(lines_with(merged.err, "not written"),
                  std::vector<std::string>{"zendral-check: --merge: testsrc2-320x180.264: 1 --png "
                                           "picture was not written in its run"})
            << merged.err;
        const std::vector<std::string> kept = lines_with(merged.out, " testsrc2-320x180.264 ");
        ASSERT_EQ(kept.size(), 1u) << merged.out;
        EXPECT_EQ(kept[0].rfind(std::string("# ") + row.verdict, 0), 0u) << kept[0];
    }
}

// A stream run again (--retries) after a time-out runs twice in all and
// counts the pictures each run could not write, under -j as in a serial
// run: the merged run of its --save file names them all. The synthetic source never ends the
// stream, so each run ends at --vector-timeout.
TEST_F(CheckFiles, PicturesNotWrittenAddUpOverRetries) {
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    const std::string own_server =
        std::string(ZENDRAL_SERVER_BIN) + " --backend synth --width 64 --height 48";
    const std::vector<std::string> jobs = {"-j", "1", "--server-cmd", own_server};
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "-j 1" : "serial");
        const std::string png = dir + (parallel ? "/jobs" : "/serial");
        ASSERT_EQ(mkdir(png.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((png + "/picture-000000.png").c_str(), 0700), 0);
        std::vector<std::string> args = {"--kind",
                                         "avc",
                                         "--no-compare",
                                         "--idle-timeout",
                                         "5000",
                                         "--max-pictures",
                                         "100000000",
                                         "--quiet",
                                         "--vector-timeout",
                                         "1",
                                         "--retries",
                                         "1",
                                         "--png",
                                         "0",
                                         "--png-dir",
                                         png,
                                         "--save",
                                         png + ".txt"};
        if (parallel)
            args.insert(args.end(), jobs.begin(), jobs.end());
        args.push_back(sample_path("testsrc2-320x180.264"));
        const ConfResult run = check(args, "retried");
        EXPECT_EQ(run.code, 2) << run.out << run.err;
        // -j passes on the messages of an item's last run only.
        EXPECT_EQ(lines_with(run.err, "not written").size(), parallel ? 1u : 2u) << run.err;
        // Run twice in all: once more, not once more per run.
        const std::vector<std::string> line = lines_with(run.out, "retried 1 time; first run: ");
        ASSERT_EQ(line.size(), 1u) << run.out;
        EXPECT_EQ(line[0].find("first run: "), line[0].rfind("first run: ")) << line[0];
        const ConfResult merged = check({"--merge", png + ".txt", "--quiet"}, "merged");
        EXPECT_EQ(merged.code, 2) << merged.out << merged.err;
        EXPECT_EQ(lines_with(merged.err, "not written"),
                  std::vector<std::string>{"zendral-check: --merge: testsrc2-320x180.264: 2 --png "
                                           "pictures were not written in its run"})
            << merged.err;
    }
}

// A file, nothing, a link to a file or a dangling link at each file
// option's target, and a link to a folder at each folder option's: every
// report lands in the file the path names in the end, each link stays a
// link, and no temporary is left.
TEST_F(CheckFiles, LinksAreFollowedAndStayLinks) {
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    const struct {
        const char *what;
        std::function<void(const std::string &path)> make;
        const char *lands; // the file written, after the target's path
    } kinds[] = {
        {"file", [](const std::string &p) { write_file(p, "earlier"); }, ""},
        {"nothing", [](const std::string &) {}, ""},
        {"link to a file",
         [](const std::string &p) {
             write_file(p + ".real", "earlier");
             symlink((fs::path(p).filename().string() + ".real").c_str(), p.c_str());
         },
         ".real"},
        {"dangling link",
         [](const std::string &p) {
             symlink((fs::path(p).filename().string() + ".made").c_str(), p.c_str());
         },
         ".made"},
    };
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink("folder", (dir + "/folder-link").c_str()), 0);
    const char *starts[] = {"zendral-check results 2\n", "<?xml", "## Test suite"};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> extra = {"--html", dir + "/folder-link", "--png",
                                          "1",      "--png-dir",          dir + "/folder-link"};
        for (const Writer &w : kFileWriters) {
            const std::string path = dir + "/" + std::string(w.option + 2) + "-" + k.what;
            k.make(path);
            extra.insert(extra.end(), {w.option, path});
        }
        ConfResult run = short_run(extra, "kind");
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        for (size_t i = 0; i < std::size(kFileWriters); i++) {
            const std::string path =
                dir + "/" + std::string(kFileWriters[i].option + 2) + "-" + k.what;
            EXPECT_EQ(test_read_file(path + k.lands).rfind(starts[i], 0), 0u) << path;
            EXPECT_EQ(fs::is_symlink(path), k.lands[0] != '\0') << path;
        }
        EXPECT_TRUE(fs::is_symlink(dir + "/folder-link"));
        EXPECT_NE(test_read_file(dir + "/folder/index.html").find("</html>"), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(dir + "/folder/picture-000001.png"));
        fs::remove(dir + "/folder/index.html");
        EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir)[0];
    }
}

// "FILE.part" planted as a link to a file of the user's: --save and the
// reports write their own temporaries, never through it.
TEST_F(CheckFiles, PlantedPartFileIsNeverWrittenThrough) {
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    write_file(dir + "/victim", "the user's");
    std::vector<std::string> extra;
    for (const Writer &w : kFileWriters) {
        const std::string path = dir + "/" + std::string(w.option + 2);
        ASSERT_EQ(symlink("victim", (path + ".part").c_str()), 0);
        extra.insert(extra.end(), {w.option, path});
    }
    ConfResult run = short_run(extra, "planted");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(test_read_file(dir + "/victim"), "the user's");
    EXPECT_EQ(test_read_file(dir + "/save").rfind("zendral-check results 2\n", 0), 0u);
    for (const Writer &w : kFileWriters)
        EXPECT_TRUE(fs::is_symlink(dir + "/" + std::string(w.option + 2) + ".part"));
}

// --merge's reports and --save go through the same writer: a FIFO where
// one goes is refused before anything is written, a link is followed, `-`
// is standard output.
TEST_F(CheckFiles, MergedRunWritesByTheSameRules) {
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    ConfResult saved = short_run({"--save", dir + "/shard.txt"}, "shard");
    ASSERT_EQ(saved.code, 0) << saved.out << saved.err;
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    write_file(dir + "/kept.md", "kept");
    ConfResult refused = check(
        {"--merge", dir + "/shard.txt", "--summary", dir + "/kept.md", "--junit", dir + "/fifo"},
        "refused");
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_NE(refused.err.find("--junit: refused: " + dir + "/fifo is a FIFO"), std::string::npos)
        << refused.err;
    EXPECT_EQ(test_read_file(dir + "/kept.md"), "kept");
    ASSERT_EQ(symlink("kept.md", (dir + "/md-link").c_str()), 0);
    ConfResult merged = check({"--merge", dir + "/shard.txt", "--summary", dir + "/md-link",
                               "--save", dir + "/merged.txt", "--junit", "-"},
                              "merged");
    EXPECT_EQ(merged.code, 0) << merged.err;
    EXPECT_EQ(merged.out.rfind("<?xml", 0), 0u) << merged.out;
    EXPECT_TRUE(fs::is_symlink(dir + "/md-link"));
    EXPECT_EQ(test_read_file(dir + "/kept.md").rfind("## Test suite", 0), 0u);
    EXPECT_EQ(test_read_file(dir + "/merged.txt").rfind("zendral-check results 2\n", 0), 0u);
    EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir)[0];
}

// A run killed while it goes on (SIGKILL: no handler runs) leaves every
// earlier file whole; one stopped by SIGTERM also leaves no temporary.
TEST_F(CheckFiles, KilledRunLeavesTheEarlierFilesWhole) {
    const std::string save = dir + "/run.txt", junit = dir + "/j.xml", md = dir + "/s.md";
    ASSERT_EQ(mkdir((dir + "/html").c_str(), 0700), 0);
    const std::vector<std::string> files = {save, junit, md, dir + "/html/index.html"};
    for (const std::string &f : files)
        write_file(f, "earlier " + f);
    ConfProc proc;
    const std::vector<std::string> args = {
        "--save", save,          "--junit",
        junit,    "--summary",   md,
        "--html", dir + "/html", sample_path("testsrc2-320x180.264")};
    start_long_run(args, "long", &proc);
    ASSERT_EQ(kill(proc.pid, SIGKILL), 0);
    EXPECT_EQ(conf_wait(proc, 10000), -1);
    for (const std::string &f : files)
        EXPECT_EQ(test_read_file(f), "earlier " + f);
    for (const std::string &t : temporaries(dir))
        fs::remove(t); // a killed run leaves them; the next run's have names of their own
    ASSERT_EQ(conf_stop_server(server), 0);

    start_long_run(args, "term", &proc);
    ASSERT_EQ(kill(proc.pid, SIGTERM), 0);
    EXPECT_EQ(conf_wait(proc, 10000), -1);
    for (const std::string &f : files)
        EXPECT_EQ(test_read_file(f), "earlier " + f);
    EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir)[0];
    // The next run takes over what the killed ones left in the session.
    ConfResult after = short_run({"--save", save}, "after");
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    EXPECT_EQ(test_read_file(save).rfind("zendral-check results 2\n", 0), 0u);
}

// `-` is standard output for --junit, --summary and --save: the output
// holds that file only, the terminal lines go to stderr; a second `-` is
// refused before anything runs. -j's workers' lines go to stderr too.
TEST_F(CheckFiles, DashIsStandardOutput) {
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    const struct {
        const char *option;
        const char *starts, *ends;
    } cases[] = {
        {"--junit", "<?xml version=\"1.0\"", "</testsuites>\n"},
        {"--summary", "## Test suite", "\n"},
        {"--save", "zendral-check results 2\n", "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        ConfResult run = short_run({c.option, "-"}, "dash");
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << run.out;
        EXPECT_EQ(run.out.compare(run.out.size() - strlen(c.ends), strlen(c.ends), c.ends), 0)
            << run.out;
        EXPECT_EQ(run.out.find("summary: 1 stream"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("summary: 1 stream, 1 passed"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir + "/-"));
    }
    ConfResult two = short_run({"--save", "-", "--junit", "-"}, "two");
    EXPECT_EQ(two.code, 2) << two.err;
    EXPECT_NE(two.err.find("--junit: -: standard output is taken"), std::string::npos) << two.err;
    EXPECT_EQ(two.err.find("summary:"), std::string::npos) << two.err;
    ASSERT_EQ(conf_stop_server(server), 0);

    ConfResult jobs =
        check({"-j", "2", "--server-cmd",
               std::string(ZENDRAL_SERVER_BIN) + " --backend synth --width 64 "
                                                 "--height 48",
               "--no-compare", "--stop-after", "2", "--idle-timeout", "2000", "--junit", "-",
               sample_path("testsrc2-320x180.264"), sample_path("testsrc2-176x144.m1v")},
              "jobs");
    ASSERT_EQ(jobs.code, 0) << jobs.out << jobs.err;
    EXPECT_EQ(jobs.out.rfind("<?xml", 0), 0u) << jobs.out;
    EXPECT_EQ(jobs.out.find("# index"), std::string::npos) << jobs.out;
    EXPECT_NE(jobs.err.find("summary: 2 streams, 2 passed"), std::string::npos) << jobs.err;
}
