// The fixture shared by the tests that run zendral-check and the server as
// processes: a private folder, an object session of its own, a server in
// it, and zendral-check runs.
#ifndef ZENDRAL_TESTS_CONFORMANCE_FIXTURE_H
#define ZENDRAL_TESTS_CONFORMANCE_FIXTURE_H

#include "tests/conformance/conformance_procs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ConfFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = conf_make_dir();
        ASSERT_FALSE(dir.empty());
        session = conf_new_session();
    }
    // Stops a server still running (a test that cares how it ends stops it
    // itself), then finds no objects left behind in the session.
    void TearDown() override {
        if (server.pid > 0)
            conf_stop_server(server);
        EXPECT_TRUE(conf_session_leftovers(session).empty())
            << "objects left in /dev/shm for session " << session;
        conf_remove_dir(dir);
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
