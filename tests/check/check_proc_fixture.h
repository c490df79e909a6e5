// The zendral-check tests' fixture: a private folder, an object session of
// its own, a server (or a peer) in it, and zendral-check runs.
#ifndef ZENDRAL_TESTS_CHECK_PROC_FIXTURE_H
#define ZENDRAL_TESTS_CHECK_PROC_FIXTURE_H

#include "tests/conformance/conformance_procs.h"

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

class CheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = conf_make_dir();
        ASSERT_FALSE(dir.empty());
        session = conf_new_session();
    }
    void TearDown() override {
        if (server.pid > 0) {
            EXPECT_EQ(conf_stop_server(server), 0) << conf_read(dir + "/server.err");
        }
        EXPECT_TRUE(conf_session_leftovers(session).empty())
            << "objects left in /dev/shm for session " << session;
        conf_remove_dir(dir);
    }
    void start_server(const std::vector<std::string> &args) {
        ASSERT_TRUE(conf_start_server(server, args, session, dir))
            << conf_read(dir + "/server.err");
    }
    // The wrong-objects peer, up to its "ready" line.
    void start_peer(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {ZENDRAL_PEER_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        server = conf_start(argv, session, dir + "/server.out", dir + "/server.err");
        for (int i = 0; i < 1000; i++) {
            if (conf_read(server.out_path).find("ready\n") != std::string::npos)
                return;
            usleep(10000);
        }
        FAIL() << "the peer did not become ready: " << conf_read(dir + "/server.err");
    }
    // Waits (10 s at most) until the server's --record file (dir/record.txt)
    // has a line that starts with `prefix`: a run is under way.
    bool record_shows(const std::string &prefix) {
        for (int i = 0; i < 1000; i++) {
            const std::string record = conf_read(dir + "/record.txt");
            if (record.rfind(prefix, 0) == 0 || record.find("\n" + prefix) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }
    ConfResult check(const std::vector<std::string> &args, const std::string &tag = "check") {
        std::vector<std::string> argv = {ZENDRAL_CHECK_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return conf_run(argv, session, dir, tag);
    }
    std::string dir, session;
    ConfProc server;
};

#endif
