// What zendral-check -j starts, end to end: nothing of a run outlives it
// (a clean end, a kill -9, a --server-cmd that is a wrapper script), and a
// worker that stops or crashes is zendral-check's own fault, never the
// server's, while the run goes on.
#include "tests/check/check_proc_fixture.h"
#include "tests/support/read_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>

namespace {

// A process of the system, as /proc shows it.
struct SeenProcess {
    pid_t pid;
    std::string cmdline; // the words joined by blanks
};

// /proc/PID/FILE with its NUL separators as blanks.
std::string proc_text(const char *pid, const char *file) {
    std::string text = test_read_file(std::string("/proc/") + pid + "/" + file);
    for (char &c : text)
        c = c == '\0' ? ' ' : c;
    return " " + text;
}

// The processes of a -j run: those in one of its object sessions (every
// server, worker and what a wrapper script started has KOBJ_SESSION=
// `session_prefix`N in its environment) or whose command line holds `part`
// (zendral-check itself and its watcher). Zombies show neither.
std::vector<SeenProcess> run_processes(const std::string &session_prefix, const std::string &part) {
    std::vector<SeenProcess> found;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        const pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        const std::string cmdline = proc_text(e->d_name, "cmdline");
        if (proc_text(e->d_name, "environ").find(" KOBJ_SESSION=" + session_prefix) !=
                std::string::npos ||
            cmdline.find(part) != std::string::npos)
            found.push_back({pid, cmdline});
    }
    if (d)
        closedir(d);
    return found;
}

std::string describe(const std::vector<SeenProcess> &list) {
    std::string text;
    for (const SeenProcess &p : list)
        text += std::to_string(p.pid) + ":" + p.cmdline + "\n";
    return text;
}

// The pids in `list` whose command line holds `part`.
std::vector<pid_t> pids_with(const std::vector<SeenProcess> &list, const std::string &part) {
    std::vector<pid_t> pids;
    for (const SeenProcess &p : list)
        if (p.cmdline.find(part) != std::string::npos)
            pids.push_back(p.pid);
    return pids;
}

// The servers in `list`.
std::vector<pid_t> servers_in(const std::vector<SeenProcess> &list) {
    std::vector<pid_t> pids;
    for (const SeenProcess &p : list)
        if (p.cmdline.rfind(std::string(" ") + ZENDRAL_SERVER_BIN + " ", 0) == 0)
            pids.push_back(p.pid);
    return pids;
}

} // namespace

class Processes : public CheckTest {
  protected:
    // The session prefix of a -j run's servers.
    static std::string sessions_of(pid_t check_pid) {
        return "zc" + std::to_string(check_pid % 1000000) + "-";
    }
    // Writes an executable shell script into the test's folder.
    std::string script(const std::string &name, const std::string &body) {
        const std::string path = dir + "/" + name;
        write_file(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0700);
        return path;
    }
    // The --server-cmd of a shape: the server itself, or a wrapper script
    // before it.
    std::string server_cmd(const std::string &wrapper, const std::string &extra) {
        const std::string server = std::string(ZENDRAL_SERVER_BIN) + " --record " + dir +
                                   "/jobs.rec --backend synth --width 64 --height 64 " + extra;
        return wrapper.empty() ? server : wrapper + " " + server;
    }
    // Waits (10 s at most) until the run has `servers` servers up and they
    // serve pictures. The run's processes.
    std::vector<SeenProcess> await_pictures(pid_t check_pid, size_t servers) {
        std::vector<SeenProcess> seen;
        for (int i = 0; i < 1000; i++, usleep(10000)) {
            seen = run_processes(sessions_of(check_pid), dir);
            if (servers_in(seen).size() >= servers &&
                test_read_file(dir + "/jobs.rec").find("picture") != std::string::npos)
                break;
        }
        return seen;
    }
    // Waits up to `ms` until nothing of the run is left: no process, no
    // object in its jobs' sessions. "" then, else what is left.
    std::string leftovers_after(pid_t check_pid, uint32_t jobs, int ms) {
        std::string left;
        for (int waited = 0;; waited += 20, usleep(20000)) {
            left = describe(run_processes(sessions_of(check_pid), dir));
            for (uint32_t j = 1; j <= jobs; j++)
                for (const std::string &o :
                     conf_session_leftovers(sessions_of(check_pid) + std::to_string(j)))
                    left += "object " + o + "\n";
            if (left.empty() || waited >= ms)
                return left;
        }
    }
    static std::vector<std::string> streams(int n) {
        return std::vector<std::string>((size_t)n, sample_path("testsrc2-320x180.264"));
    }
};

// Every shape of --server-cmd: the server itself, a wrapper script that
// starts it as its child and waits (the usual CI shape), and one that
// ignores SIGTERM and lives on after it. After a clean run nothing is left
// running; after a kill -9 of zendral-check in the middle of a run the
// watcher stops every process and removes the sessions' objects within a
// few seconds.
TEST_F(Processes, NothingOutlivesTheRun) {
    const std::string waits = script("waits.sh", "\"$@\"\nstatus=$?\nexit $status\n");
    const std::string deaf =
        script("deaf.sh", "trap '' TERM\n\"$@\" &\nwhile :; do sleep 1; done\n");
    struct Case {
        const char *shape;
        std::string wrapper;
        bool kill_check; // kill -9 zendral-check mid-run, else let it end
    } cases[] = {
        {"the server", "", false},          {"a waiting wrapper", waits, false},
        {"a deaf wrapper", deaf, false},    {"the server", "", true},
        {"a waiting wrapper", waits, true}, {"a deaf wrapper", deaf, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.shape) + (c.kill_check ? ", kill -9" : ", clean end"));
        remove((dir + "/jobs.rec").c_str());
        // Killed, the streams never end (the idle rule); else two pictures each.
        std::vector<std::string> args = {
            ZENDRAL_CHECK_BIN, "--no-compare",           "--kind", "avc", "-j", "2",
            "--server-cmd",    server_cmd(c.wrapper, "")};
        const std::vector<std::string> tail =
            c.kill_check
                ? std::vector<std::string>{"--idle-timeout", "5000", "--max-pictures", "100000000"}
                : std::vector<std::string>{"--idle-timeout", "2000", "--stop-after", "2"};
        args.insert(args.end(), tail.begin(), tail.end());
        for (const std::string &s : streams(4))
            args.push_back(s);
        ConfProc run = conf_start(args, session, dir + "/run.out", dir + "/run.err");
        const pid_t check_pid = run.pid;
        if (c.kill_check) {
            const std::vector<SeenProcess> seen = await_pictures(check_pid, 2);
            ASSERT_EQ(servers_in(seen).size(), 2u)
                << describe(seen) << test_read_file(dir + "/run.err");
            ASSERT_EQ(pids_with(seen, " --worker ").size(), 2u) << describe(seen);
            kill(check_pid, SIGKILL);
            EXPECT_EQ(conf_wait(run, 10000), -1);
        } else {
            EXPECT_EQ(conf_wait(run, 60000), 0)
                << test_read_file(dir + "/run.out") << test_read_file(dir + "/run.err");
        }
        const auto t0 = std::chrono::steady_clock::now();
        const std::string left = leftovers_after(check_pid, 2, c.kill_check ? 10000 : 1000);
        EXPECT_EQ(left, "");
        printf("check figures: %s, %s: nothing of the run left after %.1f s\n", c.shape,
               c.kill_check ? "kill -9" : "clean end",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// A worker stopped (SIGSTOP) or killed (SIGKILL) in the middle of a -j
// run: its stream is an error that names zendral-check's own fault, never
// the server's; the run goes on past it on a new worker and server, the
// other streams pass, the exit code is 8, and nothing is left running.
TEST_F(Processes, StoppedOrCrashedWorkerIsOurOwnFault) {
    struct Case {
        int signal_number;
        const char *says;
    } cases[] = {
        {SIGSTOP, "(--vector-timeout 1 s) and 10 s more: it was stopped or hung, and was killed"},
        // As the kernel's out-of-memory killer ends it (a sanitizer's build
        // catches SIGSEGV itself and exits instead).
        {SIGKILL, "was killed by signal 9 during the stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        remove((dir + "/jobs.rec").c_str());
        // Each reset is answered 150 ms late: a job's streams last a few seconds.
        std::vector<std::string> args = {ZENDRAL_CHECK_BIN,
                                         "--no-compare",
                                         "--kind",
                                         "avc",
                                         "--idle-timeout",
                                         "2000",
                                         "--stop-after",
                                         "2",
                                         "--vector-timeout",
                                         "1",
                                         "-j",
                                         "2",
                                         "--server-cmd",
                                         server_cmd("", "--ack-delay-ms 150"),
                                         "--junit",
                                         dir + "/run.xml"};
        for (const std::string &s : streams(12))
            args.push_back(s);
        ConfProc run = conf_start(args, session, dir + "/run.out", dir + "/run.err");
        const pid_t check_pid = run.pid;
        const std::vector<pid_t> workers = pids_with(await_pictures(check_pid, 2), " --worker ");
        ASSERT_EQ(workers.size(), 2u);
        kill(workers[0], c.signal_number);
        const int code = conf_wait(run, 60000);
        const std::string out = test_read_file(dir + "/run.out");
        const std::string err = test_read_file(dir + "/run.err");
        EXPECT_EQ(code, 8) << out << err;
        const std::vector<std::string> errors = lines_with(out, "error ");
        ASSERT_EQ(errors.size(), 1u) << out;
        EXPECT_NE(errors[0].find("zendral-check's own fault, not the server's: its worker"),
                  std::string::npos)
            << errors[0];
        EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
        EXPECT_EQ(lines_with(out, "pass ").size(), 11u) << out;
        EXPECT_EQ(out.find("the server ended"), std::string::npos) << out;
        const std::string junit = test_read_file(dir + "/run.xml");
        EXPECT_NE(junit.find(c.says), std::string::npos) << junit;
        EXPECT_EQ(leftovers_after(check_pid, 2, 1000), "");
    }
}

// The tests' own processes stop with the test: a server whose ConfProc
// goes out of scope (a test that failed an assertion returns early) is
// stopped, and so is one whose test program is killed (ctest's time-out);
// either way it removes its objects.
TEST_F(Processes, ATestsServerEndsWithTheTest) {
    auto gone = [](pid_t pid) {
        const std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t end = stat.rfind(')');
        return stat.empty() || (end != std::string::npos && stat.compare(end, 4, ") Z ") == 0);
    };
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the test program killed" : "the ConfProc out of scope");
        const std::string own = conf_new_session();
        const std::string pid_file = dir + "/server.pid";
        remove(pid_file.c_str());
        pid_t test_program = -1;
        if (killed) {
            // A stand-in for a test program: it starts a server and hangs.
            test_program = fork();
            if (test_program == 0) {
                ConfProc s;
                if (conf_start_server(s, {"--backend", "synth"}, own, dir))
                    write_file(pid_file, std::to_string(s.pid));
                pause();
                _exit(0);
            }
            for (int i = 0; i < 1000 && test_read_file(pid_file).empty(); i++)
                usleep(10000);
        } else {
            ConfProc s;
            ASSERT_TRUE(conf_start_server(s, {"--backend", "synth"}, own, dir));
            write_file(pid_file, std::to_string(s.pid));
            ASSERT_FALSE(conf_session_leftovers(own).empty()); // its objects are there
        }
        const pid_t server_pid = (pid_t)atoi(test_read_file(pid_file).c_str());
        ASSERT_GT(server_pid, 0);
        if (killed) {
            kill(test_program, SIGKILL);
            waitpid(test_program, nullptr, 0);
        }
        bool ended = false;
        for (int i = 0; i < 500 && !(ended = gone(server_pid)); i++)
            usleep(20000);
        EXPECT_TRUE(ended) << "server " << server_pid << " still runs";
        for (int i = 0; i < 100 && !conf_session_leftovers(own).empty(); i++)
            usleep(20000);
        EXPECT_TRUE(conf_session_leftovers(own).empty());
    }
}
