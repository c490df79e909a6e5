// The GTK window as a person meets it, in a real X server: the button row
// whatever the font, the file dialog's filters, repainting, a worker's box
// while "Reset" waits, resizing, and a box while the window closes. Each
// test keeps its screenshots in the output folder.
#include "tests/e2e/e2e_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const std::string kSamples = ZENDRAL_SAMPLES_DIR;
// A client-area point no picture of these tests reaches: the background.
const int kBackgroundX = 600, kBackgroundY = 400;

uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

uint32_t Background(const Screenshot &shot) {
    return ClientPixel(shot, kBackgroundX, kBackgroundY);
}

// Client-area pixels of [x0, x1) x [y0, y1) that are not the background.
size_t Drawn(const Screenshot &shot, int x0, int y0, int x1, int y1) {
    uint32_t bg = Background(shot);
    size_t n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += ClientPixel(shot, x, y) != bg;
    return n;
}

// Pixels of [x0, x1) x [y0, y1) that differ between two shots.
size_t Changed(const Screenshot &a, const Screenshot &b, int x0, int y0, int x1, int y1) {
    size_t n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += ClientPixel(a, x, y) != ClientPixel(b, x, y);
    return n;
}

int Luma(uint32_t rgb) {
    return (int)((((rgb >> 16) & 0xFF) * 3 + ((rgb >> 8) & 0xFF) * 6 + (rgb & 0xFF)) / 10);
}

int ButtonAt(int x, int y) {
    for (int i = 0; i < 6; i++)
        if (x >= kButtonLeft[i] && x < kButtonLeft[i] + kButtonW && y >= kButtonTop &&
            y < kButtonTop + kButtonH)
            return i;
    return -1;
}

// The button row as drawn: pixels outside the six 64 x 24 rectangles that
// are not the background (a button grown onto its gap or below its row),
// and the buttons that show a label inside (ink away from their border).
void ButtonRow(const Screenshot &shot, size_t *stray, int *labelled) {
    uint32_t bg = Background(shot);
    *stray = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 460; x++)
            *stray += ButtonAt(x, y) < 0 && ClientPixel(shot, x, y) != bg;
    *labelled = 0;
    for (int i = 0; i < 6; i++) {
        // The face of a button is light (and may be shaded); its label's
        // ink is dark.
        size_t ink = 0;
        for (int y = kButtonTop + 2; y < kButtonTop + kButtonH - 2; y++)
            for (int x = kButtonLeft[i] + 2; x < kButtonLeft[i] + kButtonW - 2; x++)
                ink += Luma(ClientPixel(shot, x, y)) < 128;
        *labelled += ink > 20;
    }
}

// The ink height of button i's first letter (a capital in every label of
// the row), in pixels, or 0 when the button shows no ink: the size of the
// label's font, whatever its text.
int CapitalHeight(const Screenshot &shot, int i) {
    const int x0 = kButtonLeft[i] + 2, x1 = kButtonLeft[i] + kButtonW - 2;
    const int y0 = kButtonTop + 2, y1 = kButtonTop + kButtonH - 2;
    auto ink = [&](int x, int y) { return Luma(ClientPixel(shot, x, y)) < 128; };
    auto column_has_ink = [&](int x) {
        for (int y = y0; y < y1; y++)
            if (ink(x, y))
                return true;
        return false;
    };
    int left = x0;
    while (left < x1 && !column_has_ink(left))
        left++;
    int top = y1, bottom = y0 - 1;
    // The letter ends at the first column without ink.
    for (int x = left; x < x1 && column_has_ink(x); x++) {
        for (int y = y0; y < y1; y++) {
            if (ink(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return bottom >= top ? bottom - top + 1 : 0;
}

class E2eWindowTest : public E2eBase {
  protected:
    // The clips of the filter tests in a folder of their own, where the
    // client starts: an MPEG-2 clip with an upper-case extension and an
    // MPEG-1 clip with no extension at all.
    std::string MakeClipFolder() {
        std::string folder = home_ + "/clips";
        mkdir(folder.c_str(), 0755);
        EXPECT_TRUE(run_ok("cp '" + kSamples + "/testsrc2-320x240.m2v' '" + folder + "/CLIP.M2V'"));
        EXPECT_TRUE(run_ok("cp '" + kSamples + "/testsrc2-176x144.m1v' '" + folder + "/noext'"));
        return folder;
    }

    // The open dialog of the file button at button_x, focused, its list
    // filled.
    unsigned long OpenDialog(int button_x) {
        Click(button_x, kButtonY);
        unsigned long dialog = wait_window("^Open$", E2E_HANG_MS);
        EXPECT_NE(dialog, 0u) << "no file dialog";
        if (dialog) {
            EXPECT_TRUE(run_ok("xdotool windowfocus --sync " + std::to_string(dialog)));
        }
        usleep(800000); // the folder is read in the background
        return dialog;
    }

    // The peer decoding for real (the pictures then have the clips' sizes);
    // false, and the test skipped, in a build without the decoder.
    bool StartDecodingPeer() {
        if (!E2E_HAVE_AV)
            return false;
        EXPECT_EQ(peer_start(&peer_, session_, {"--backend", "av"}), 0);
        peer_running_ = true;
        return true;
    }

    // Steps once and says the width of the first picture the server sent.
    std::string StepAndFirstPicture() {
        Click(kStepX, kButtonY);
        EXPECT_TRUE(WaitForPeerLine("picture index=0")) << "no picture";
        for (const std::string &line : peer_record(&peer_))
            if (line.compare(0, 15, "picture index=0") == 0)
                return line.substr(16, line.find(' ', 16) - 16);
        return "";
    }

    // Shots until `ready` holds for one, at most about 10 s; the last one
    // is kept as `name`.
    template <typename Ready> Screenshot ShotWhen(const std::string &name, Ready ready) {
        Screenshot shot;
        for (int attempt = 0; attempt < 40; attempt++) {
            shot = Shot(name);
            if (ready(shot))
                break;
            usleep(250000);
        }
        return shot;
    }
};

// Buttons keep 64 x 24 and their 6-pixel gaps whatever the font: labels
// too large are shrunk inside their buttons, never a button grown, and all
// six to one size, so the row reads as one font.
TEST_F(E2eWindowTest, ButtonsKeepTheirSizeAndGapsWhateverTheFont) {
    struct FontCase {
        const char *dpi_scale;
        const char *shot;
    };
    const FontCase cases[] = {
        {"1", "buttons-dpi-1.png"},
        {"1.5", "buttons-dpi-1.5.png"}, // "AVC File" is wider than 64 px at this size
        {"2", "buttons-dpi-2.png"},     // "Step" still fits at its own size
        {"2.5", "buttons-dpi-2.5.png"}, // every label is taller than 24 px here
    };
    ASSERT_EQ(peer_start(&peer_, session_, {}), 0);
    peer_running_ = true;
    for (const FontCase &c : cases) {
        SCOPED_TRACE(std::string("GDK_DPI_SCALE=") + c.dpi_scale);
        StartClient({std::string("GDK_DPI_SCALE=") + c.dpi_scale});
        unsigned long window = wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS);
        ASSERT_NE(window, 0u) << "no main window";
        size_t stray = 0;
        int labelled = 0;
        Screenshot shot = ShotWhen(c.shot, [&](const Screenshot &s) {
            ButtonRow(s, &stray, &labelled);
            return labelled == 6;
        });
        EXPECT_EQ(labelled, 6) << "not every button shows its label";
        EXPECT_EQ(stray, 0u) << "buttons drawn outside their 64 x 24 rectangles";
        // A capital's ink may differ by a pixel between letters (a round
        // one overshoots the line); two sizes differ by more.
        int lowest = kButtonH, highest = 0;
        std::string heights;
        for (int i = 0; i < 6; i++) {
            int h = CapitalHeight(shot, i);
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
            heights += " " + std::to_string(h);
        }
        printf("capital heights:%s\n", heights.c_str());
        EXPECT_LE(highest - lowest, 1) << "labels in more than one size; capitals:" << heights;
        EXPECT_GT(lowest, 0) << "a label shows no ink";
        EXPECT_EQ(CloseClient(window), 0);
    }
}

// "All Files (*.*)" lists a file without a dot in its name.
TEST_F(E2eWindowTest, AllFilesListsFilesWithoutADot) {
    if (!StartDecodingPeer())
        GTEST_SKIP() << "the server is built without its decoder";
    StartClient({}, MakeClipFolder());
    ASSERT_NE(wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS), 0u) << "no main window";
    ASSERT_NE(OpenDialog(kMp1FileX), 0u);
    // Tab reaches the filter list, Down picks its second entry.
    ASSERT_TRUE(run_ok("xdotool key Tab Down"));
    usleep(800000);
    Shot("dialog-all-files.png");
    // Back in the file list, the last name: "noext" after "CLIP.M2V".
    ASSERT_TRUE(run_ok("xdotool key shift+Tab End Return"));
    ASSERT_TRUE(wait_window_gone("^Open$", E2E_HANG_MS)) << "dialog still open";
    EXPECT_EQ(StepAndFirstPicture(), "width=176") << "not the file without a dot";
}

// The stream kind's own filter matches without regard to case: "MP2 File"
// lists CLIP.M2V.
TEST_F(E2eWindowTest, FiltersMatchWithoutRegardToCase) {
    if (!StartDecodingPeer())
        GTEST_SKIP() << "the server is built without its decoder";
    StartClient({}, MakeClipFolder());
    ASSERT_NE(wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS), 0u) << "no main window";
    ASSERT_NE(OpenDialog(kMp2FileX), 0u);
    Shot("dialog-mp2-filter.png");
    // The first (and only) name in the list, chosen.
    ASSERT_TRUE(run_ok("xdotool key Home Return"));
    ASSERT_TRUE(wait_window_gone("^Open$", E2E_HANG_MS)) << "CLIP.M2V was not listed";
    EXPECT_EQ(StepAndFirstPicture(), "width=320");
}

// A 320 x 240 picture, then a 176 x 144 one: the rest of the old picture
// stays until the window repaints, and a repaint shows the background
// there.
TEST_F(E2eWindowTest, ARepaintShowsTheBackgroundOutsideThePicture) {
    if (!StartDecodingPeer())
        GTEST_SKIP() << "the server is built without its decoder";
    StartClient();
    unsigned long window = wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS);
    ASSERT_NE(window, 0u) << "no main window";
    std::string id = std::to_string(window);

    ChooseFile(kMp2FileX, kSamples + "/testsrc2-320x240.m2v");
    EXPECT_EQ(StepAndFirstPicture(), "width=320");
    Screenshot big = ShotWhen("repaint-1-large.png", [](const Screenshot &shot) {
        return Drawn(shot, 200, 150, 320, 240) > 10000;
    });
    ASSERT_GT(Drawn(big, 200, 150, 320, 240), 10000u) << "the 320 x 240 picture is not shown";
    Click(kResetX, kButtonY);
    ASSERT_TRUE(WaitForPeerLine("reset-ack"));

    ChooseFile(kMp1FileX, kSamples + "/testsrc2-176x144.m1v");
    Click(kStepX, kButtonY);
    ASSERT_TRUE(WaitForPeerLine("picture index=0 width=176"));
    Screenshot small = ShotWhen("repaint-2-small-over-large.png", [&](const Screenshot &shot) {
        return Changed(shot, big, 0, 40, 176, 144) > 5000;
    });
    ASSERT_GT(Changed(small, big, 0, 40, 176, 144), 5000u) << "the 176 x 144 picture is not shown";
    // Drawing alone clears nothing: the old picture stays around the new.
    EXPECT_GT(Drawn(small, 200, 150, 320, 240), 10000u);

    ASSERT_TRUE(run_ok("xdotool windowunmap --sync " + id + " windowmap --sync " + id));
    auto outside = [](const Screenshot &shot) {
        return Drawn(shot, 176, 40, 320, 240) + Drawn(shot, 0, 144, 176, 240);
    };
    Screenshot after = ShotWhen("repaint-3-after-hide-show.png", [&](const Screenshot &shot) {
        return outside(shot) == 0 && Changed(shot, small, 0, 40, 176, 144) == 0;
    });
    EXPECT_EQ(outside(after), 0u) << "the old picture is still shown after the repaint";
    EXPECT_EQ(Changed(after, small, 0, 40, 176, 144), 0u) << "the new picture was not repainted";
    EXPECT_EQ(CloseClient(window), 0);
}

// "Step" without a file, then "Reset" at once: the feeder's "Failed to
// open input file." comes while Reset waits for the feeder, not after that
// wait has run out (the server would then have been asked to reset and
// would have answered before the box came).
TEST_F(E2eWindowTest, AWorkersBoxComesAtOnceWhileResetWaits) {
    ASSERT_EQ(peer_start(&peer_, session_, {}), 0);
    peer_running_ = true;
    StartClient();
    unsigned long window = wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS);
    ASSERT_NE(window, 0u) << "no main window";
    uint64_t start = NowMs();
    ASSERT_TRUE(run_ok("xdotool mousemove " + std::to_string(kWindowX + kStepX) + " " +
                       std::to_string(kWindowY + kButtonY) + " click 1 mousemove " +
                       std::to_string(kWindowX + kResetX) + " " +
                       std::to_string(kWindowY + kButtonY) + " click 1"));
    ASSERT_NE(wait_window("^Client$", E2E_HANG_MS), 0u) << "no message box";
    printf("the box came %llu ms after the two clicks\n", (unsigned long long)(NowMs() - start));
    EXPECT_EQ(PeerLines("reset-ack"), 0u) << "the box came only after Reset's wait had run out";
    Shot("box-during-reset.png");
    AnswerMessageBox();
    // With the feeder ended, Reset goes on and asks the server.
    EXPECT_TRUE(WaitForPeerLine("reset-ack"));
    EXPECT_EQ(CloseClient(window), 0);
}

// The window can be made narrower than its button row; the buttons are
// then cut off at its edge.
TEST_F(E2eWindowTest, TheWindowCanBeMadeNarrowerThanItsButtons) {
    ASSERT_EQ(peer_start(&peer_, session_, {}), 0);
    peer_running_ = true;
    StartClient();
    unsigned long window = wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS);
    ASSERT_NE(window, 0u) << "no main window";
    std::string id = std::to_string(window);
    struct SizeCase {
        int width, height;
        const char *shot;
    };
    const SizeCase cases[] = {
        {300, 200, "window-narrow-300.png"}, // "Reset" cut in two, "Step" gone
        {60, 20, "window-narrow-60.png"},    // less than one button, lower than the row
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.shot);
        ASSERT_TRUE(run_ok("xdotool windowsize " + id + " " + std::to_string(c.width) + " " +
                           std::to_string(c.height)));
        WindowGeometry g;
        for (int i = 0; i < 100; i++) {
            if (window_geometry(window, &g) && g.width == c.width && g.height == c.height)
                break;
            usleep(50000);
        }
        usleep(300000);
        EXPECT_TRUE(window_geometry(window, &g));
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        Shot(c.shot);
    }
    // Wide again, the row is whole.
    ASSERT_TRUE(run_ok("xdotool windowsize " + id + " 640 480"));
    size_t stray = 0;
    int labelled = 0;
    ShotWhen("window-wide-again.png", [&](const Screenshot &shot) {
        ButtonRow(shot, &stray, &labelled);
        return labelled == 6;
    });
    EXPECT_EQ(labelled, 6);
    EXPECT_EQ(CloseClient(window), 0);
}

// A box while the window closes ("Server did not respond to our reset
// request!", the server never acknowledging) is centred on the window,
// not put at the screen's corner.
TEST_F(E2eWindowTest, ABoxWhileTheWindowClosesIsCentredOnIt) {
    ASSERT_EQ(peer_start(&peer_, session_, {"--no-ack"}), 0);
    peer_running_ = true;
    StartClient();
    unsigned long window = wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS);
    ASSERT_NE(window, 0u) << "no main window";
    ASSERT_TRUE(run_ok(std::string(X_CLOSE_PATH) + " " + std::to_string(window)));
    unsigned long box = wait_window("^Client$", E2E_HANG_MS);
    ASSERT_NE(box, 0u) << "no message box";
    usleep(300000);
    WindowGeometry g;
    ASSERT_TRUE(window_geometry(box, &g));
    Shot("box-while-closing.png");
    int cx = g.x + g.width / 2, cy = g.y + g.height / 2;
    EXPECT_NEAR(cx, kWindowX + kClientW / 2, 4) << "box at " << g.x << "," << g.y;
    EXPECT_NEAR(cy, kWindowY + kClientH / 2, 4) << "box at " << g.x << "," << g.y;
    AnswerMessageBox();
    EXPECT_EQ(wait_exit(client_, E2E_HANG_MS), 0);
    client_ended_ = true;
}

// Without a display the client says so in one line, naming what it looked
// at, and ends with the start-up failure's code; no box, no second line.
TEST(E2eNoDisplayTest, SaysSoInOneLine) {
    struct DisplayCase {
        const char *env; // for env(1): what is unset, then what is set
        const char *line;
    };
    const DisplayCase cases[] = {
        {"-u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND",
         "zendral-client: no display could be opened (DISPLAY is not set, WAYLAND_DISPLAY is not "
         "set)"},
        // A display number no server listens on, and a backend named.
        {"-u WAYLAND_DISPLAY DISPLAY=:64999 GDK_BACKEND=x11",
         "zendral-client: no display could be opened (DISPLAY=\":64999\", WAYLAND_DISPLAY is not "
         "set, GDK_BACKEND=\"x11\")"},
    };
    std::string session = test_unique_session();
    for (const DisplayCase &c : cases) {
        SCOPED_TRACE(c.env);
        std::string out = run_output(std::string("env ") + c.env + " KOBJ_SESSION=" + session +
#ifdef ZENDRAL_SANITIZED
                                     " ASAN_OPTIONS=detect_leaks=0" +
#endif
                                     " '" + ZENDRAL_CLIENT_PATH + "' 2>&1; echo \"exit=$?\"");
        EXPECT_EQ(out, std::string(c.line) + "\nexit=1");
    }
    EXPECT_TRUE(session_objects(session).empty()) << "objects left behind";
}

} // namespace
