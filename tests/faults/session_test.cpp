// Sessions of different clients one after the other against one decoding
// server: pictures or a request left by a client that went must not answer
// the next one, and a client that goes on across its own sessions still gets
// the answer it waits for.
#include "app/main_window.h"
#include "link/server_link.h"
#include "tests/support/ui_headless.h"
#include "tests/faults/fault_harness.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kSample[] = "testsrc2-320x180.264";

std::string sample_path(void) {
    return std::string(ZENDRAL_SAMPLES_DIR) + "/" + kSample;
}

// The hash column of the sample's ffmpeg framemd5 file, one per picture.
std::vector<std::string> reference_md5(void) {
    std::vector<std::string> md5;
    std::ifstream in(sample_path() + ".framemd5");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        md5.push_back(line.substr(line.rfind(' ') + 1));
    }
    return md5;
}

// The hashes a `session_peer take` run printed, in its order.
std::vector<std::string> taken_md5(const std::string &output) {
    std::vector<std::string> md5;
    std::istringstream in(output);
    std::string word, line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string index, width, height, hash;
        if (fields >> word >> index >> width >> height >> hash && word == "picture")
            md5.push_back(hash);
    }
    return md5;
}

size_t record_lines(const Peer *peer, const std::string &prefix) {
    size_t n = 0;
    for (const std::string &line : peer_record(peer))
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// One client process in the server's session, to its end.
int run_client(const std::string &session, const std::vector<std::string> &args,
               std::string *output) {
    std::vector<std::string> argv = {SESSION_PEER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, session, output);
}

int run_check(const std::string &session, std::string *output) {
    return run_program({ZENDRAL_CHECK_PATH, "--kind", "avc", "--compare",
                        sample_path() + ".framemd5", "--quiet", sample_path()},
                       session, output);
}

class Sessions : public ::testing::Test {
  protected:
    void SetUp() override {
        session_ = test_unique_session();
        ASSERT_EQ(peer_start(&peer_, session_, {"--backend", "av"}), 0);
        reference_ = reference_md5();
        ASSERT_EQ(reference_.size(), 40u);
    }
    void TearDown() override {
        peer_stop(&peer_);
        unlink(peer_.record_path.c_str());
        EXPECT_TRUE(session_objects(session_).empty());
    }
    // A client that takes every picture after its acknowledgement and must
    // see the whole stream, in order. Its last request stays outstanding.
    void ExpectWholeStream(const char *why, std::vector<std::string> extra = {}) {
        std::string out;
        std::vector<std::string> args = {"take", sample_path(), "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(run_client(session_, args, &out), 0) << why << "\n" << out;
        EXPECT_EQ(taken_md5(out), reference_) << why << "\n" << out;
    }
    std::string session_;
    Peer peer_ = {};
    PeerGuard guard_ = {&peer_};
    std::vector<std::string> reference_;
};

// A client that sent units and went without taking a picture leaves a full
// queue and a held QorDone; the next clients see only their own pictures.
TEST_F(Sessions, PicturesOfAClientThatWentDoNotReachTheNext) {
    std::string out;
    // Another stream, so that a left picture would show by its size too.
    std::string other = std::string(ZENDRAL_SAMPLES_DIR) + "/testsrc2-320x240.m2v";
    ASSERT_EQ(run_client(session_, {"leave", other, "3"}, &out), 0) << out;
    ASSERT_GT(record_lines(&peer_, "decode-unit"), 8u);
    ASSERT_EQ(record_lines(&peer_, "picture"), 0u);
    ExpectWholeStream("after a client that left its pictures");
    ASSERT_EQ(run_client(session_, {"leave", other, "3"}, &out), 0) << out;
    EXPECT_EQ(run_check(session_, &out), 0) << "a check run after it\n" << out;
}

// A client whose last request was outstanding when it closed (it stepped
// past the last picture, then closed with a reset request), then clients
// that ask only after their acknowledgement, and back-to-back check runs,
// each leaving its own last request behind.
TEST_F(Sessions, ARequestLeftByAClientThatWentIsNotAnsweredToTheNext) {
    ExpectWholeStream("the first client", {"--close-reset"});
    uint64_t t0 = plat_monotonic_ns();
    ExpectWholeStream("the next client after one that closed with its request outstanding");
    double second_ms = ms_since(t0);
    EXPECT_GE(record_lines(&peer_, "request-dropped"), 1u);
    ExpectWholeStream("a client after one that ended with its request outstanding");
    std::string out;
    EXPECT_EQ(run_check(session_, &out), 0) << out;
    EXPECT_EQ(run_check(session_, &out), 0) << "back to back\n" << out;
    ExpectWholeStream("a client after check runs");
    printf("fault figures: a client after one that left its request outstanding: all %zu "
           "pictures in order, in %.1f ms\n",
           reference_.size(), second_ms);
}

// The same client across its own sessions: a display thread that waits for
// a picture when the session ends gets it from the next session, and so
// does the successor of a display thread stopped while it waited.
TEST_F(Sessions, TheSameClientKeepsItsRequestAcrossSessions) {
    // Units without a picture: the display thread's request stays open.
    std::string empty = write_temp_file({0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x09, 0x10});
    app_prepare(session_);
    PlatHandle app = app_start(true);
    ASSERT_NE(app, PLAT_NO_HANDLE);
    struct Step {
        const char *why;
        bool reset_first; // Reset (the display thread stops while it waits) before the Step
    } steps[] = {
        {"a running display thread across an ended session", false},
        {"the successor of a display thread stopped while it waited", true},
    };
    uint32_t drawn = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.why);
        ASSERT_EQ(app_choose_file(empty), 0);
        size_t ends = record_lines(&peer_, "end-of-stream");
        ASSERT_EQ(headless_command(CMD_STEP, FAULT_HANG_MS), 0);
        ASSERT_TRUE(eventually([&] { return record_lines(&peer_, "end-of-stream") > ends; }));
        plat_sleep_ms(400); // the display thread has asked by now
        EXPECT_EQ(headless_draw_count(), drawn) << "a picture from a stream without one";
        if (s.reset_first) {
            ASSERT_EQ(headless_command(CMD_RESET, FAULT_HANG_MS), 0);
        }
        ASSERT_EQ(app_choose_file(sample_path()), 0);
        ASSERT_EQ(headless_command(CMD_STEP, FAULT_HANG_MS), 0);
        EXPECT_TRUE(eventually([&] { return headless_draw_count() > drawn; }))
            << "the waiting request was never answered";
        drawn = headless_draw_count();
        ASSERT_EQ(headless_command(CMD_RESET, FAULT_HANG_MS), 0);
    }
    EXPECT_EQ(record_lines(&peer_, "request-dropped"), 0u);
    EXPECT_EQ(headless_close(FAULT_HANG_MS), 0);
    EXPECT_EQ(app_wait_exit(app, FAULT_HANG_MS), 0);
    unlink(empty.c_str());
}

} // namespace
