// The zendral-check tests' fixture: a private folder, an object session of
// its own, a server (or a peer) in it, and zendral-check runs.
#ifndef ZENDRAL_TESTS_CHECK_PROC_FIXTURE_H
#define ZENDRAL_TESTS_CHECK_PROC_FIXTURE_H

#include "tests/conformance/conformance_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

inline std::string sample_path(const std::string &file) {
    return std::string(ZENDRAL_SAMPLES_DIR) + "/" + file;
}

// Lines of `text` that contain `part`.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &part) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find(part) != std::string::npos)
            out.push_back(line);
        at = end + 1;
    }
    return out;
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

class CheckTest : public ConfFixture {
  protected:
    // A server still running at the end must stop cleanly.
    void TearDown() override {
        if (server.pid > 0) {
            EXPECT_EQ(conf_stop_server(server), 0) << test_read_file(dir + "/server.err");
        }
        ConfFixture::TearDown();
    }
    void start_server(const std::vector<std::string> &args) {
        ASSERT_TRUE(conf_start_server(server, args, session, dir))
            << test_read_file(dir + "/server.err");
    }
    // The wrong-objects peer, up to its "ready" line.
    void start_peer(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {ZENDRAL_PEER_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        server = conf_start(argv, session, dir + "/server.out", dir + "/server.err");
        for (int i = 0; i < 1000; i++) {
            if (test_read_file(server.out_path).find("ready\n") != std::string::npos)
                return;
            usleep(10000);
        }
        FAIL() << "the peer did not become ready: " << test_read_file(dir + "/server.err");
    }
    // Waits (10 s at most) until the server's --record file (dir/record.txt)
    // has a line that starts with `prefix`: a run is under way.
    bool record_shows(const std::string &prefix) {
        for (int i = 0; i < 1000; i++) {
            const std::string record = test_read_file(dir + "/record.txt");
            if (record.rfind(prefix, 0) == 0 || record.find("\n" + prefix) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }
    // The synthetic 64 x 64 server, recording to dir/record.txt, and beside
    // it a zendral-check run (AVC, no comparison) with `args` added, which
    // the idle rule keeps going while the server answers EndOfStream at
    // once; *run once it takes pictures. Its output goes to dir/TAG.out and
    // dir/TAG.err. A fatal failure when it takes none.
    void start_long_run(const std::vector<std::string> &args, const std::string &tag,
                        ConfProc *run) {
        start_server({"--backend", "synth", "--width", "64", "--height", "64", "--record",
                      dir + "/record.txt"});
        std::vector<std::string> argv = {ZENDRAL_CHECK_BIN, "--kind",      "avc",
                                         "--idle-timeout",  "5000",        "--max-pictures",
                                         "100000000",       "--no-compare"};
        argv.insert(argv.end(), args.begin(), args.end());
        *run = conf_start(argv, session, dir + "/" + tag + ".out", dir + "/" + tag + ".err");
        ASSERT_TRUE(record_shows("picture")) << test_read_file(dir + "/" + tag + ".err");
    }
};

#endif
