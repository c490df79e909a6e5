/*
 * Runs AppMain on its own thread against the headless UI, with an optional peer server, and cleans
 * up after each test. A test starts the peer first if it needs one, then the app, and ends by
 * closing the window and collecting the exit code. The exit code passes from the app thread
 * through a file-level variable, read once that thread has ended.
 */
#include "tests/app/app_fixture.h"

#include "app/session.h"
#include "state/shell_state.h"
#include "app/startup.h"
#include "display/frame_convert.h"
#include "link/server_link.h"

#include <string.h>

// AppMain's exit code, written by its thread before it ends.
static volatile int32_t g_app_exit_code = -1;

static void app_thread_entry(void *arg) {
    (void)arg;
    g_app_exit_code = AppMain(plat_module_instance());
}

void AppTest::SetUp() {
    headless_ui_reset();
    session_ = test_unique_session();
    ASSERT_EQ(plat_set_object_session(session_.c_str()), PLAT_OK);
    // These globals outlive a test because all tests in one process share them, so each is put
    // back here, including the two function pointers a test may have replaced.
    StreamKind = 0;
    // Every test begins with the empty picture of a fresh program.
    memset(&PictureBuffer.Header, 0, sizeof PictureBuffer.Header);
    StreamFileName[0] = '\0';
    SessionThreadStart = plat_thread_start;
    AppConnect = ConnectToServer;
    g_app_exit_code = -1;
}

void AppTest::TearDown() {
    // The app has to end before the peer stops and before the final check, which counts any object
    // still in the session as a leak.
    if (app_thread_ != PLAT_NO_HANDLE && !app_ended_) {
        headless_close(APP_TEST_HANG_MS);
        WaitForExit();
    }
    plat_close(app_thread_);
    headless_set_message_hook(NULL);
    headless_set_call_hook(NULL);
    if (peer_running_)
        peer_stop(&peer_);
    if (!peer_.record_path.empty())
        unlink(peer_.record_path.c_str());
    EXPECT_TRUE(session_objects(session_).empty()) << "objects left behind in " << session_;
}

void AppTest::StartPeer(const std::vector<std::string> &args) {
    ASSERT_EQ(peer_start(&peer_, session_, args), 0) << "peer server did not start";
    peer_running_ = true;
}

void AppTest::StartApp(bool wait_for_loop) {
    app_thread_ = plat_thread_start(app_thread_entry, NULL);
    ASSERT_NE(app_thread_, PLAT_NO_HANDLE);
    // A test that expects start-up to fail passes false, since the loop would never run.
    if (wait_for_loop) {
        ASSERT_EQ(headless_wait_for_loop(APP_TEST_HANG_MS), 0) << "message loop never ran";
    }
}

int32_t AppTest::WaitForExit() {
    // On a timeout app_ended_ stays false, so TearDown tries once more to close the app.
    if (plat_wait_one(app_thread_, APP_TEST_HANG_MS) != 0)
        return -1;
    app_ended_ = true;
    return g_app_exit_code;
}

int32_t AppTest::CloseApp() {
    EXPECT_EQ(headless_close(APP_TEST_HANG_MS), 0);
    return WaitForExit();
}

std::vector<std::string> AppTest::Messages() {
    std::vector<std::string> texts;
    HeadlessMessage m;
    for (uint32_t i = 0; headless_message_get(i, &m) == 0; i++)
        texts.push_back(m.text);
    return texts;
}

size_t AppTest::PeerLines(const std::string &prefix) {
    size_t n = 0;
    for (const std::string &line : peer_record(&peer_)) {
        // A line shorter than the prefix compares unequal, and an empty prefix counts every line.
        if (line.compare(0, prefix.size(), prefix) == 0)
            n++;
    }
    return n;
}

std::string SamplePath(const char *name) {
    return std::string(ZENDRAL_SAMPLES_DIR) + "/" + name;
}
