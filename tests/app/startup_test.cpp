// Start-up: its fixed order, the window it makes, and how it ends when the
// server or the window system is not there.
#include "app/main_window.h"
#include "state/shell_state.h"
#include "app/startup.h"
#include "display/colour_tables.h"
#include "link/server_link.h"
#include "tests/app/app_fixture.h"
#include "tests/support/read_file.h"
#include "wire/object_names.h"

#include <string.h>
#include <unistd.h>

namespace {

// What the call hook saw at the moments that matter.
struct OrderProbe {
    bool tables_at_class = false; // colour tables complete when the class is registered
    bool view_at_window = true;   // SharedView set when the main window is made
    bool view_at_dc = true;       // SharedView set when WindowDC is taken
    bool view_at_loop = false;    // SharedView set when the loop starts
};
OrderProbe g_probe;

bool TablesComplete() {
    // White, black and a saturated red, from the BT.601 formula.
    return ColourTables.R[ct_index(235, 128, 128)] == 255 &&
           ColourTables.G[ct_index(16, 128, 128)] == 0 &&
           ColourTables.R[ct_index(81, 90, 240)] >= 250;
}

void ProbeHook(const char *entry) {
    if (strncmp(entry, "register_class", 14) == 0)
        g_probe.tables_at_class = TablesComplete();
    else if (strncmp(entry, "create_window Application", 25) == 0)
        g_probe.view_at_window = SharedView != NULL;
    else if (strcmp(entry, "get_dc") == 0)
        g_probe.view_at_dc = SharedView != NULL;
    else if (strcmp(entry, "loop_start") == 0)
        g_probe.view_at_loop = SharedView != NULL;
}

using StartupTest = AppTest;

TEST_F(StartupTest, RunsItsStepsInOrderAndEndsWithZero) {
    StartPeer();
    g_probe = OrderProbe();
    headless_set_call_hook(ProbeHook);
    StartApp();

    EXPECT_TRUE(g_probe.tables_at_class) << "the tables come before the window";
    EXPECT_FALSE(g_probe.view_at_window) << "the connection comes after the window";
    EXPECT_FALSE(g_probe.view_at_dc);
    EXPECT_TRUE(g_probe.view_at_loop);

    const char *order[] = {"register_class Application",
                           "create_window Application Zendral Client 2.0.0 beta 1",
                           "create_window button AVC File",
                           "create_window button Step",
                           "move_window",
                           "load_icon 101",
                           "set_icon small",
                           "set_icon big",
                           "get_dc",
                           "loop_start"};
    int32_t last = -1;
    for (const char *step : order) {
        int32_t at = headless_journal_find(step);
        EXPECT_GT(at, last) << step << " out of order";
        last = at;
    }
    EXPECT_EQ(CloseApp(), 0);
    EXPECT_EQ(SharedView, nullptr) << "released at shutdown";
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StartupTest, MakesTheClassAndTheWindowAsTheProgramDescribesThem) {
    StartPeer();
    StartApp();

    ASSERT_EQ(headless_class_count(), 1u);
    HeadlessClass c;
    ASSERT_EQ(headless_class_get(0, &c), 0);
    EXPECT_STREQ(c.name, "Application");
    EXPECT_EQ(c.wc.style, 0u);
    EXPECT_EQ(c.wc.proc, &MainWindowProc);
    EXPECT_EQ(c.wc.background, PLAT_COLOR_BTNFACE);
    EXPECT_EQ(c.wc.icon, nullptr);
    EXPECT_EQ(c.wc.menu_name, nullptr);
    EXPECT_EQ(c.wc.instance, plat_module_instance());

    HeadlessWindow w;
    ASSERT_EQ(headless_window_find(headless_main_window(), &w), 0);
    EXPECT_EQ(headless_main_window(), MainWindow);
    EXPECT_STREQ(w.title, "Zendral Client 2.0.0 beta 1");
    EXPECT_EQ(w.style, 0x12CF0000u);
    EXPECT_EQ(w.ex_style, 0u);
    // The simulated frame made the first client area smaller; start-up
    // grew the window so that the client area is 640 x 480 at (100, 100).
    EXPECT_EQ(w.rect.left, 100);
    EXPECT_EQ(w.rect.top, 100);
    EXPECT_EQ(w.client.right, 640);
    EXPECT_EQ(w.client.bottom, 480);
    EXPECT_EQ(w.rect.right - w.rect.left, 640 + 2 * HEADLESS_FRAME_SIDE);
    EXPECT_EQ(w.rect.bottom - w.rect.top, 480 + HEADLESS_FRAME_TOP + HEADLESS_FRAME_SIDE);
    // One icon handle, small first, then big.
    EXPECT_EQ(w.icon_sets, 2u);
    EXPECT_NE(w.icon_small, nullptr);
    EXPECT_EQ(w.icon_small, w.icon_big);
    EXPECT_NE(WindowDC, nullptr);
    EXPECT_EQ(CloseApp(), 0);
}

// While connected, and only then, the client holds its presence mark, with
// its process id: a zendral-check run in the same session finds it, names
// the client's process and ends with exit 5 before it sends anything; once
// the window is closed the mark is gone and the same run goes ahead (the
// synthetic peer answers EndOfStream at once: the idle rule ends the run).
TEST_F(StartupTest, HoldsItsPresenceMarkWhileConnected) {
    StartPeer();
    uint32_t holder = 0;
    EXPECT_EQ(plat_mark_query(WIRE_NAME_CLIENT_MARK, &holder), PLAT_MARK_FREE);
    StartApp();
    ASSERT_EQ(plat_mark_query(WIRE_NAME_CLIENT_MARK, &holder), PLAT_MARK_HELD);
    EXPECT_EQ(holder, (uint32_t)getpid());
#ifdef ZENDRAL_CHECK_PATH
    const std::string run = "KOBJ_SESSION=" + session_ + " '" ZENDRAL_CHECK_PATH "' " +
                            "--no-compare --stop-after 2 --idle-timeout 2000 --quiet '" +
                            SamplePath("testsrc2-320x180.264") + "' 2>&1; echo \"exit=$?\"";
    const std::string refused = test_read_command(run);
    EXPECT_NE(refused.find("the client (process " + std::to_string(getpid()) +
                           ") is connected to the server of this object session; nothing was "
                           "sent"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("exit=5\n"), std::string::npos) << refused;
    EXPECT_EQ(PeerLines("reset-stream"), 0u) << "zendral-check sent nothing";
#endif
    EXPECT_EQ(CloseApp(), 0);
    EXPECT_EQ(plat_mark_query(WIRE_NAME_CLIENT_MARK, &holder), PLAT_MARK_FREE);
#ifdef ZENDRAL_CHECK_PATH
    const std::string after = test_read_command(run);
    EXPECT_NE(after.find("exit=0\n"), std::string::npos) << after;
    EXPECT_EQ(PeerLines("reset-stream"), 1u) << after;
#endif
}

// The connection failures: each with its message (or none) and exit code,
// no loop, and nothing left behind in the session.
struct ConnectCase {
    const char *name;
    std::vector<std::string> peer_args; // empty with start_peer false: no server
    bool start_peer;
    int32_t stub_result; // 0: the real ConnectToServer
    const char *message; // NULL: no message box
    int32_t exit_code;
};

void PrintTo(const ConnectCase &c, std::ostream *os) {
    *os << c.name;
}

int32_t g_stub_result;
int32_t StubConnect(void) {
    return g_stub_result;
}

class ConnectFailureTest : public AppTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectFailureTest, ShowsItsMessageAndEnds) {
    const ConnectCase &c = GetParam();
    if (c.start_peer)
        StartPeer(c.peer_args);
    if (c.stub_result != 0) {
        g_stub_result = c.stub_result;
        AppConnect = StubConnect;
    }
    StartApp(false);
    EXPECT_EQ(WaitForExit(), c.exit_code);
    EXPECT_LT(headless_journal_find("loop_start"), 0) << "no message loop";
    std::vector<std::string> texts = Messages();
    if (c.message) {
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], c.message);
        HeadlessMessage m;
        ASSERT_EQ(headless_message_get(0, &m), 0);
        EXPECT_EQ(m.owner, MainWindow) << "in front of the main window";
        EXPECT_NE(m.owner, nullptr);
        EXPECT_STREQ(m.caption, "Client");
    } else {
        EXPECT_TRUE(texts.empty());
    }
    EXPECT_EQ(SharedView, nullptr);
    if (peer_running_) {
        peer_stop(&peer_);
        peer_running_ = false;
    }
    // No server: the fresh block the attempt made is gone again.
    EXPECT_TRUE(session_objects(session_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailureTest,
    ::testing::Values(
        ConnectCase{"NoServer", {}, false, 0, "Server not running!", 0},
        // A block too short for the view: ends without a word.
        ConnectCase{"ShortBlock", {"--short-block", "4096"}, true, 0, NULL, 0},
        ConnectCase{
            "NoSharedMemory", {}, false, LINK_NO_SHARED_MEMORY, "Could not open shared memory!", 0},
        // Events that cannot be made are a broken system: non-zero.
        ConnectCase{
            "NoEvents", {}, false, LINK_NO_EVENTS, LINK_TEXT_NO_EVENTS, APP_EXIT_START_FAILED}),
    [](const ::testing::TestParamInfo<ConnectCase> &info) { return info.param.name; });

// The window system refusing the class or the window, or not there at all:
// a clear message and a non-zero exit code, never a crash.
struct RefusalCase {
    const char *call;
    const char *message; // the box's text; NULL: no box (the reason on stderr)
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.call;
}

class StartRefusalTest : public AppTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartRefusalTest, ReportsAndExitsNonZero) {
    headless_fail_call(GetParam().call);
    StartApp(false);
    EXPECT_EQ(WaitForExit(), APP_EXIT_START_FAILED);
    std::vector<std::string> texts = Messages();
    if (GetParam().message) {
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], GetParam().message);
    } else {
        EXPECT_TRUE(texts.empty()) << "a box without a display";
        EXPECT_LT(headless_journal_find("create_window"), 0);
    }
    EXPECT_LT(headless_journal_find("loop_start"), 0);
    EXPECT_LT(headless_journal_find("get_dc"), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, StartRefusalTest,
                         ::testing::Values(RefusalCase{"register_class", APP_TEXT_NO_CLASS},
                                           RefusalCase{"create_window", APP_TEXT_NO_WINDOW},
                                           RefusalCase{"no_display", NULL}),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) {
                             return std::string(info.param.call);
                         });

} // namespace
