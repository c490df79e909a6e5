// The window procedure: the button row, the command table, the file
// buttons and their dialog, the wheel, painting, and threads that cannot
// be started.
#include "app/file_choice.h"
#include "app/main_window.h"
#include "app/session.h"
#include "state/shell_state.h"
#include "display/frame_convert.h"
#include "tests/app/app_fixture.h"
#include "tests/app/stub_threads.h"

#include <string.h>

namespace {

using CommandsTest = AppTest;

TEST_F(CommandsTest, CreatesTheSixButtonsInOrder) {
    StartPeer();
    StartApp();
    struct Expected {
        const char *label;
        int32_t x;
        uint32_t id;
    } expected[] = {{"AVC File", 8, 1003},   {"VC1 File", 78, 1004}, {"MP1 File", 148, 1005},
                    {"MP2 File", 218, 1006}, {"Reset", 288, 1001},   {"Step", 358, 1002}};
    std::vector<HeadlessWindow> buttons;
    for (uint32_t i = 0; i < headless_window_count(); i++) {
        HeadlessWindow w;
        ASSERT_EQ(headless_window_get(i, &w), 0);
        if (w.parent != NULL)
            buttons.push_back(w);
    }
    ASSERT_EQ(buttons.size(), 6u);
    for (size_t i = 0; i < buttons.size(); i++) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_STREQ(buttons[i].class_name, "button");
        EXPECT_STREQ(buttons[i].title, expected[i].label);
        EXPECT_EQ(buttons[i].parent, MainWindow);
        EXPECT_EQ(buttons[i].id, expected[i].id);
        EXPECT_EQ(buttons[i].style, 0x50000000u);
        EXPECT_EQ(buttons[i].ex_style, 0u);
        EXPECT_EQ(buttons[i].rect.left, expected[i].x);
        EXPECT_EQ(buttons[i].rect.top, 8);
        EXPECT_EQ(buttons[i].rect.right - buttons[i].rect.left, 64);
        EXPECT_EQ(buttons[i].rect.bottom - buttons[i].rect.top, 24);
    }
    EXPECT_EQ(CloseApp(), 0);
}

// The four file buttons: the stream kind, then the dialog on its filters.
struct FileButtonCase {
    uint32_t id;
    uint32_t kind;
    // The filter list byte for byte: two pairs, the kind's own first, and
    // the closing NUL (the literal's own).
    const char *filter;
    size_t filter_size;
};
#define FILTER(s) s, sizeof(s)
const FileButtonCase kFileButtons[] = {
    {1003, 0, FILTER("264, h264, avc\0*.264;*.h264;*.avc\0All Files (*.*)\0*.*\0")},
    {1004, 1, FILTER("vc1\0*.vc1\0All Files (*.*)\0*.*\0")},
    {1005, 2, FILTER("mp1, m1v\0*.mp1;*.m1v\0All Files (*.*)\0*.*\0")},
    {1006, 3, FILTER("mp2, m2v\0*.mp2;*.m2v\0All Files (*.*)\0*.*\0")},
};

TEST_F(CommandsTest, FileButtonsSetTheKindAndShowTheDialogOnItsFilters) {
    StartPeer();
    stub_threads_install({});
    StartApp();
    // Run the table backwards so that every button changes the kind.
    for (int i = 3; i >= 0; i--) {
        const FileButtonCase &c = kFileButtons[i];
        SCOPED_TRACE(c.id);
        strcpy(StreamFileName, "/an/earlier/choice.264");
        headless_script_dialog_cancel();
        uint32_t before = headless_dialog_count();
        ASSERT_EQ(headless_command(c.id, APP_TEST_HANG_MS), 0);
        ASSERT_EQ(headless_dialog_count(), before + 1);
        EXPECT_EQ(StreamKind, c.kind);

        HeadlessDialog d;
        ASSERT_EQ(headless_dialog_get(before, &d), 0);
        const PlatOpenFileName &r = d.record;
        EXPECT_EQ(r.struct_size, 76u);
        EXPECT_EQ(r.owner, MainWindow);
        EXPECT_EQ(r.instance, nullptr);
        ASSERT_EQ(d.filter_size, c.filter_size);
        EXPECT_EQ(memcmp(d.filter, c.filter, c.filter_size), 0);
        EXPECT_EQ(r.custom_filter, nullptr);
        EXPECT_EQ(r.filter_index, 1u);
        EXPECT_EQ(r.file, StreamFileName);
        EXPECT_EQ(r.file_max, 2048u);
        EXPECT_EQ(r.file_title, nullptr);
        EXPECT_EQ(r.initial_dir, nullptr);
        EXPECT_EQ(r.title, nullptr);
        EXPECT_EQ(r.flags, 0x00081204u);
        EXPECT_EQ(r.default_ext, nullptr);
        EXPECT_EQ(r.hook, nullptr);
        EXPECT_EQ(r.template_name, nullptr);
        EXPECT_EQ(d.file_at_show[0], '\0') << "the buffer is emptied before the dialog";
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(StreamFileName[0], '\0') << "a cancelled dialog leaves it empty";
    }
    EXPECT_EQ(stub_feeder_starts(), 0u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(CloseApp(), 0);
}

TEST_F(CommandsTest, ConfirmedChoicesFillTheFileName) {
    StartPeer();
    StartApp();
    // One file: its full path.
    const char one[] = "/streams/clip one.264";
    headless_script_dialog_confirm(one, sizeof one);
    ASSERT_EQ(headless_command(CMD_AVC_FILE, APP_TEST_HANG_MS), 0);
    EXPECT_STREQ(StreamFileName, one);

    // Several: folder, names, double NUL; its first string is the folder.
    const char several[] = "/streams\0a.m2v\0b.m2v\0";
    headless_script_dialog_confirm(several, sizeof several);
    ASSERT_EQ(headless_command(CMD_MP2_FILE, APP_TEST_HANG_MS), 0);
    EXPECT_EQ(memcmp(StreamFileName, several, sizeof several), 0);
    EXPECT_STREQ(StreamFileName, "/streams");
    EXPECT_EQ(StreamKind, 3u);

    // A second dialog cancelled empties what the first one chose.
    headless_script_dialog_confirm(one, sizeof one);
    headless_script_dialog_cancel();
    ASSERT_EQ(headless_command(CMD_VC1_FILE, APP_TEST_HANG_MS), 0);
    ASSERT_EQ(headless_command(CMD_MP1_FILE, APP_TEST_HANG_MS), 0);
    EXPECT_EQ(StreamFileName[0], '\0');
    EXPECT_EQ(StreamKind, 2u);
    EXPECT_EQ(CloseApp(), 0);
}

TEST_F(CommandsTest, OnlyTheLowWordOfACommandCountsAndUnknownIdsDoNothing) {
    StartPeer();
    stub_threads_install({});
    StartApp();
    struct {
        PlatWParam wparam;
        uint32_t dialogs; // dialogs it opens
        uint32_t starts;  // feeder threads it starts
    } cases[] = {
        {PLAT_MAKE_WPARAM(1000, 0), 0, 0},
        {PLAT_MAKE_WPARAM(1007, 0), 0, 0},
        {PLAT_MAKE_WPARAM(0, 0), 0, 0},
        // A notification code in the high word is not looked at.
        {PLAT_MAKE_WPARAM(CMD_AVC_FILE, 5), 1, 0},
        {PLAT_MAKE_WPARAM(CMD_STEP, 0xFFFF), 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wparam);
        uint32_t dialogs = headless_dialog_count(), starts = stub_feeder_starts();
        ASSERT_EQ(headless_send(NULL, PLAT_WM_COMMAND, c.wparam, 0, APP_TEST_HANG_MS), 0);
        EXPECT_EQ(headless_dialog_count() - dialogs, c.dialogs);
        EXPECT_EQ(stub_feeder_starts() - starts, c.starts);
    }
    EXPECT_EQ(CloseApp(), 0);
}

TEST_F(CommandsTest, TheWheelStepsOncePerTurnTowardsTheUser) {
    StartPeer();
    stub_threads_install({});
    StartApp();
    // Idle: a turn towards the user starts a session, whatever its size.
    ASSERT_EQ(headless_wheel(-240, APP_TEST_HANG_MS), 0);
    EXPECT_EQ(stub_feeder_starts(), 1u);
    EXPECT_EQ(stub_display_starts(), 1u);
    EXPECT_FALSE(stub_step_signalled()) << "a new session takes its first picture unasked";

    // Running: one step per message towards the user, none away from them.
    struct {
        int16_t delta;
        bool steps;
    } cases[] = {{-120, true}, {-240, true}, {-1, true}, {120, false}, {0, false}, {240, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delta);
        ASSERT_EQ(headless_wheel(c.delta, APP_TEST_HANG_MS), 0);
        EXPECT_EQ(stub_step_signalled() != 0, c.steps);
        EXPECT_EQ(stub_feeder_starts(), 1u);
    }
    EXPECT_EQ(CloseApp(), 0);
}

TEST_F(CommandsTest, PaintDrawsNothingBeforeTheFirstStep) {
    StartPeer({"--no-picture"});
    stub_threads_install({});
    StartApp();
    ASSERT_EQ(headless_paint(APP_TEST_HANG_MS), 0);
    HeadlessWindow w;
    ASSERT_EQ(headless_window_find(MainWindow, &w), 0);
    EXPECT_EQ(w.paints, 0u);
    EXPECT_EQ(headless_draw_count(), 0u);

    // After the first step, before any picture: painted, with an empty
    // picture, so nothing shows.
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    ASSERT_EQ(headless_paint(APP_TEST_HANG_MS), 0);
    ASSERT_EQ(headless_window_find(MainWindow, &w), 0);
    EXPECT_EQ(w.paints, 1u);
    ASSERT_EQ(headless_draw_count(), 1u);
    EXPECT_EQ(headless_last_draw()->dc, WindowDC);
    EXPECT_EQ(headless_last_draw()->header.biWidth, 0);
    EXPECT_EQ(headless_last_draw()->header.biHeight, 0);
    EXPECT_EQ(CloseApp(), 0);
}

TEST_F(CommandsTest, PaintRedrawsTheLastPictureAfterTheFirstStep) {
    StartPeer();
    StartApp();
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    // The display thread draws the peer's first picture by itself.
    ASSERT_TRUE(Eventually([] { return headless_draw_count() >= 1; }));
    const HeadlessDraw *shown = headless_last_draw();
    ASSERT_EQ(shown->header.biWidth, 640);
    std::vector<uint8_t> first(shown->pixels, shown->pixels + shown->pixel_bytes);

    uint32_t before = headless_draw_count();
    ASSERT_EQ(headless_paint(APP_TEST_HANG_MS), 0);
    EXPECT_EQ(headless_draw_count(), before + 1);
    const HeadlessDraw *again = headless_last_draw();
    EXPECT_EQ(again->dc, WindowDC);
    EXPECT_EQ(again->dest_x, 0);
    EXPECT_EQ(again->dest_y, 0);
    EXPECT_EQ(again->header.biWidth, 640);
    EXPECT_EQ(again->header.biHeight, 480);
    ASSERT_EQ(again->pixel_bytes, first.size());
    EXPECT_EQ(memcmp(again->pixels, first.data(), first.size()), 0);
    // The step found no file: the feeder said so.
    EXPECT_TRUE(Eventually([this] { return !Messages().empty(); }));
    EXPECT_EQ(Messages()[0], "Failed to open input file.");
    EXPECT_EQ(CloseApp(), 0);
}

// A worker thread that cannot be started is reported; the program goes on.
struct StartFailureCase {
    const char *name;
    StubThreadPlan plan;
    const char *message;
    uint32_t display_starts;
};

void PrintTo(const StartFailureCase &c, std::ostream *os) {
    *os << c.name;
}

class ThreadStartFailureTest : public AppTest,
                               public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(ThreadStartFailureTest, ShowsAMessageAndKeepsRunning) {
    const StartFailureCase &c = GetParam();
    StartPeer();
    stub_threads_install(c.plan);
    StartApp();
    ASSERT_EQ(headless_command(CMD_STEP, APP_TEST_HANG_MS), 0);
    std::vector<std::string> texts = Messages();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], c.message);
    EXPECT_EQ(stub_display_starts(), c.display_starts);
    // Still answering: a file button opens its dialog.
    headless_script_dialog_cancel();
    ASSERT_EQ(headless_command(CMD_AVC_FILE, APP_TEST_HANG_MS), 0);
    EXPECT_EQ(headless_dialog_count(), 1u);
    EXPECT_EQ(CloseApp(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadStartFailureTest,
                         ::testing::Values(
                             // Without a feeder there is no session to show: no display thread.
                             StartFailureCase{"Feeder", {1, 0, 0}, SESSION_TEXT_NO_FEEDER, 0},
                             StartFailureCase{"Display", {0, 1, 0}, SESSION_TEXT_NO_DISPLAY, 1}),
                         [](const ::testing::TestParamInfo<StartFailureCase> &info) {
                             return info.param.name;
                         });

} // namespace
