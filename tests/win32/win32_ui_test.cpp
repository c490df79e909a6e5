// The Win32 window backend on a real display: the window procedure's
// messages, the client-area fit, buttons, icons, message boxes from worker
// threads, the quit code and drawing of bottom-up BGR bitmaps.
#include <atomic>
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include <windows.h>

#include "platform/kernel.h"
#include "platform/ui.h"

namespace {

// Messages the test procedure saw, in order; GUI thread only.
std::vector<uint32_t> seen;
PlatResult answer_for_user = 0; // what the procedure returns for WM_USER

PlatResult test_proc(PlatWindow *w, uint32_t message, PlatWParam wparam, PlatLParam lparam) {
    if (message == PLAT_WM_CREATE || message == PLAT_WM_COMMAND || message == PLAT_WM_DESTROY ||
        message == WM_USER)
        seen.push_back(message == PLAT_WM_COMMAND ? 0x10000u | PLAT_LOWORD(wparam) : message);
    if (message == WM_USER)
        return answer_for_user;
    return plat_def_window_proc(w, message, wparam, lparam);
}

class Win32Ui : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        PlatWindowClass wc = {};
        wc.proc = test_proc;
        wc.instance = plat_module_instance();
        wc.background = PLAT_COLOR_BTNFACE;
        wc.class_name = "Win32UiTest";
        registered = plat_register_class(&wc) == PLAT_OK;
    }
    void SetUp() override {
        if (!registered)
            GTEST_SKIP() << "no window system (run under a display): " << plat_ui_last_error();
        seen.clear();
        window = plat_create_window(0, "Win32UiTest", "Win32 UI test", 0x12CF0000u, 100, 100, 640,
                                    480, NULL, 0, plat_module_instance(), NULL);
        ASSERT_NE(window, nullptr) << plat_ui_last_error();
    }
    void TearDown() override {
        if (window != NULL && IsWindow((HWND)window))
            plat_destroy_window(window);
    }
    static bool registered;
    PlatWindow *window = NULL;
};
bool Win32Ui::registered = false;

TEST_F(Win32Ui, CreateComesFirstAndTheClientAreaFits) {
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], PLAT_WM_CREATE) << "WM_CREATE before the window was returned";
    PlatRect w, c;
    ASSERT_EQ(plat_get_window_rect(window, &w), PLAT_OK);
    ASSERT_EQ(plat_get_client_rect(window, &c), PLAT_OK);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.top, 0);
    ASSERT_EQ(plat_move_window(window, w.left, w.top, (w.right - w.left) - (c.right - c.left) + 640,
                               (w.bottom - w.top) - (c.bottom - c.top) + 480, 1),
              PLAT_OK);
    ASSERT_EQ(plat_get_client_rect(window, &c), PLAT_OK);
    EXPECT_EQ(c.right, 640);
    EXPECT_EQ(c.bottom, 480);
    EXPECT_EQ(GetWindowLongA((HWND)window, GWL_STYLE) & 0x12CF0000, 0x12CF0000);
}

TEST_F(Win32Ui, ButtonsReportTheirIdAndMessagesReturnTheProceduresResult) {
    PlatWindow *b = plat_create_window(0, PLAT_BUTTON_CLASS, "Step", 0x50000000u, 358, 8, 64, 24,
                                       window, 1002, NULL, NULL);
    ASSERT_NE(b, nullptr) << plat_ui_last_error();
    EXPECT_EQ(GetDlgCtrlID((HWND)b), 1002);
    SendMessageA((HWND)b, BM_CLICK, 0, 0);
    EXPECT_NE(std::find(seen.begin(), seen.end(), 0x10000u | 1002u), seen.end())
        << "no WM_COMMAND with the button's id";
    answer_for_user = 4242;
    EXPECT_EQ(plat_send_message(window, WM_USER, 0, 0), 4242);
    // The default processing of WM_CLOSE destroys the window.
    plat_send_message(window, PLAT_WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow((HWND)window));
    EXPECT_EQ(seen.back(), PLAT_WM_DESTROY);
}

TEST_F(Win32Ui, IconResourceIsSetSmallAndBig) {
    void *instance = plat_module_instance();
    PlatIcon *icon = plat_load_icon(instance, 101);
    ASSERT_NE(icon, nullptr) << plat_ui_last_error();
    EXPECT_EQ(plat_load_icon(instance, 999), nullptr) << "an icon that is not there";
    EXPECT_STRNE(plat_ui_last_error(), "");
    plat_send_message(window, PLAT_WM_SETICON, PLAT_ICON_SMALL, (PlatLParam)icon);
    plat_send_message(window, PLAT_WM_SETICON, PLAT_ICON_BIG, (PlatLParam)icon);
    EXPECT_EQ((void *)SendMessageA((HWND)window, WM_GETICON, ICON_SMALL, 0), (void *)icon);
    EXPECT_EQ((void *)SendMessageA((HWND)window, WM_GETICON, ICON_BIG, 0), (void *)icon);
}

TEST_F(Win32Ui, QuitCodeEndsTheLoop) {
    PostMessageA((HWND)window, WM_USER, 0, 0);
    plat_post_quit(7);
    EXPECT_EQ(plat_run_message_loop(), 7);
    EXPECT_NE(std::find(seen.begin(), seen.end(), (uint32_t)WM_USER), seen.end())
        << "a message posted before the quit was not dispatched";
}

// The message box of a worker thread: caption "Client", one OK button, and
// closed by plat_dismiss_worker_messages, after which new ones return at once.
struct BoxWorker {
    std::atomic<int> done{0};
};
void box_main(void *p) {
    plat_show_message(NULL, "Failed to open input file.");
    ((BoxWorker *)p)->done = 1;
}

// The box once it is shown, that is once its buttons are laid out.
HWND find_box(void) {
    for (int i = 0; i < 1000; i++) {
        HWND box = FindWindowA("#32770", "Client");
        if (box != NULL && IsWindowVisible(box))
            return box;
        Sleep(10);
    }
    return NULL;
}

bool has_button(HWND box, int id) {
    HWND b = GetDlgItem(box, id);
    return b != NULL && IsWindowVisible(b);
}

TEST_F(Win32Ui, WorkerMessageBoxIsDismissed) {
    BoxWorker w;
    PlatHandle t = plat_thread_start(box_main, &w);
    ASSERT_NE(t, PLAT_NO_HANDLE);
    HWND box = find_box();
    ASSERT_NE(box, nullptr) << "no message box captioned \"Client\"";
    EXPECT_TRUE(has_button(box, IDOK));
    for (int id : {IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO})
        EXPECT_FALSE(has_button(box, id)) << "more than an OK button: " << id;
    EXPECT_EQ(w.done.load(), 0);
    plat_dismiss_worker_messages();
    EXPECT_EQ(plat_wait_one(t, 10000), 0) << "the worker stayed in its box";
    plat_close(t);
    // From now on a worker's box returns at once.
    BoxWorker w2;
    t = plat_thread_start(box_main, &w2);
    EXPECT_EQ(plat_wait_one(t, 10000), 0);
    plat_close(t);
}

// A 3 x 2 bottom-up BGR bitmap (rows padded to 4 bytes) drawn at (1, 1) of
// a 6 x 4 32-bit target: exactly those pixels change, top row from the last
// stored row.
TEST(Win32Draw, BottomUpBgrLandsWhereAsked) {
    BITMAPINFO target = {};
    target.bmiHeader.biSize = sizeof target.bmiHeader;
    target.bmiHeader.biWidth = 6;
    target.bmiHeader.biHeight = -4; // top-down, to read back simply
    target.bmiHeader.biPlanes = 1;
    target.bmiHeader.biBitCount = 32;
    void *pixels = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    ASSERT_NE(dc, nullptr);
    HBITMAP bmp = CreateDIBSection(dc, &target, DIB_RGB_COLORS, &pixels, NULL, 0);
    ASSERT_NE(bmp, nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    uint32_t *px = (uint32_t *)pixels;
    for (int i = 0; i < 24; i++)
        px[i] = 0x00777777u;
    GdiFlush();

    const uint8_t bits[2][12] = {
        // stored first: the bottom row
        {0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0xEE, 0xEE, 0xEE},
        // then the top row
        {0x31, 0x32, 0x33, 0x41, 0x42, 0x43, 0x51, 0x52, 0x53, 0xEE, 0xEE, 0xEE},
    };
    PlatBitmapHeader h = {};
    h.biSize = 40;
    h.biWidth = 3;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = PLAT_BI_RGB;
    h.biSizeImage = sizeof bits;
    plat_draw_bitmap((PlatDC *)dc, 1, 1, 3, 2, 0, 0, 0, 2, bits, &h);
    GdiFlush();
    // 0x00RRGGBB in the target; BGR bytes in the source.
    const uint32_t expected[4][6] = {
        {0x777777, 0x777777, 0x777777, 0x777777, 0x777777, 0x777777},
        {0x777777, 0x333231, 0x434241, 0x535251, 0x777777, 0x777777},
        {0x777777, 0x030201, 0x131211, 0x232221, 0x777777, 0x777777},
        {0x777777, 0x777777, 0x777777, 0x777777, 0x777777, 0x777777},
    };
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(px[y * 6 + x] & 0xFFFFFFu, expected[y][x]) << "pixel " << x << "," << y;
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
}

} // namespace
