// The real program in a real window: zendral-client on GTK, on a virtual X
// display of its own, against the peer server, driven with xdotool and
// checked with screenshots.
#include "server/sources/backend_synth.h"
#include "tests/e2e/e2e_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The peer's synthetic picture `index` (640 x 480, pitch 640) as the client
// must show it.
std::vector<uint8_t> ExpectedRgb(uint32_t index) {
    std::vector<uint8_t> nv12((size_t)kClientW * kClientH * 3 / 2);
    synth_draw(nv12.data(), kClientW, kClientH, kClientW, index);
    return Nv12ToRgb(nv12.data(), kClientW, kClientH);
}

// Pixels of the top-left part of the client area that differ from the
// expected picture: the strip above the buttons and a block below them.
// Describes the first difference in *first.
size_t Mismatches(const Screenshot &shot, const std::vector<uint8_t> &expected,
                  std::string *first) {
    size_t bad = 0;
    auto check = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                int sx = kWindowX + x, sy = kWindowY + y;
                if (sx >= shot.width || sy >= shot.height) {
                    bad++;
                    continue;
                }
                const uint8_t *got = &shot.rgb[((size_t)sy * shot.width + sx) * 3];
                const uint8_t *want = &expected[((size_t)y * kClientW + x) * 3];
                if (memcmp(got, want, 3) != 0) {
                    if (bad == 0 && first) {
                        char text[128];
                        snprintf(text, sizeof text, "(%d,%d) got %u,%u,%u want %u,%u,%u", x, y,
                                 got[0], got[1], got[2], want[0], want[1], want[2]);
                        *first = text;
                    }
                    bad++;
                }
            }
        }
    };
    check(0, 0, 320, 8);
    check(0, 40, 320, 240);
    return bad;
}

class E2eTest : public E2eBase {
  protected:
    // Takes screenshots until the top-left of the window shows picture
    // `index`; keeps the last one as `name` in the output folder.
    void ExpectPicture(uint32_t index, const std::string &name) {
        std::vector<uint8_t> expected = ExpectedRgb(index);
        std::string path = out_dir_ + "/" + name;
        std::string first;
        size_t bad = 0;
        for (int attempt = 0; attempt < 60; attempt++) {
            Screenshot shot;
            ASSERT_TRUE(screenshot(path, &shot)) << "import failed";
            bad = Mismatches(shot, expected, &first);
            if (bad == 0)
                break;
            usleep(250000);
        }
        printf("screenshot of the window: %s\n", path.c_str());
        EXPECT_EQ(bad, 0u) << "picture " << index << " differs, first at " << first;
    }
};

TEST_F(E2eTest, StepsThroughAStreamInARealWindow) {
    // The peer never answers a unit: a session with a file keeps running,
    // so the wheel steps it.
    ASSERT_EQ(peer_start(&peer_, session_, {"--no-done"}), 0);
    peer_running_ = true;
    StartClient();

    unsigned long window = wait_window("^Zendral Client 2.0.0 beta 1$", E2E_HANG_MS);
    ASSERT_NE(window, 0u) << "no main window";
    std::string id = std::to_string(window);
    EXPECT_EQ(run_output("xdotool getwindowname " + id), "Zendral Client 2.0.0 beta 1");
    std::string info = run_output("xwininfo -id " + id);
    EXPECT_NE(info.find("Width: 640\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 480\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left X:  100\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  100\n"), std::string::npos) << info;
    // The icon, in every size of its PNG set.
    std::string icon =
        run_output("xprop -id " + id + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
    for (const char *size : {"16 x 16", "32 x 32", "48 x 48", "128 x 128"})
        EXPECT_NE(icon.find(size), std::string::npos) << size << " missing in: " << icon;

    // Step before any file: the feeder cannot open one and says so; the
    // display thread shows the peer's first picture all the same.
    Click(kStepX, kButtonY);
    AnswerMessageBox();
    ASSERT_TRUE(WaitForPeerLine("picture index=0"));
    ExpectPicture(0, "window-first-picture.png");

    // The file dialog, with a real file typed into its location field.
    std::string sample = std::string(ZENDRAL_SAMPLES_DIR) + "/testsrc2-320x180.264";
    ASSERT_NO_FATAL_FAILURE(ChooseFile(kAvcFileX, sample));

    // Step: a session on that file (AVC, kind 0) that keeps running; the
    // first session never got as far as its ResetStream.
    Click(kStepX, kButtonY);
    ASSERT_TRUE(WaitForPeerLine("reset-stream"));
    EXPECT_TRUE(WaitForPeerLine("decode-unit")) << "the chosen file was not fed";
    std::vector<std::string> record = peer_record(&peer_);
    bool kind_avc = false;
    for (const std::string &line : record)
        kind_avc |=
            line.find("reset-stream") == 0 && line.find("params=1,0,0,") != std::string::npos;
    EXPECT_TRUE(kind_avc) << "no ResetStream with stream kind 0";

    // The wheel towards the user, twice: the next pictures. The new
    // session's ResetStream made the peer count its pictures from 0 again.
    size_t pictures = PeerLines("picture");
    Click(400, 300, 5);
    ASSERT_TRUE(WaitForPeerLine("picture", pictures + 1)) << "the wheel did not step";
    Click(400, 300, 5);
    ASSERT_TRUE(WaitForPeerLine("picture index=1"));
    ExpectPicture(1, "window-picture.png");

    // Resized, the window keeps the picture at its top-left, unscaled.
    ASSERT_TRUE(run_ok("xdotool windowsize " + id + " 800 600"));
    for (int i = 0;
         i < 100 && run_output("xwininfo -id " + id).find("Width: 800\n") == std::string::npos; i++)
        usleep(50000);
    EXPECT_NE(run_output("xwininfo -id " + id).find("Width: 800\n"), std::string::npos);
    ExpectPicture(1, "window-resized.png");

    // Reset: the server is asked to reset.
    size_t acks = PeerLines("reset-ack");
    Click(kResetX, kButtonY);
    EXPECT_TRUE(WaitForPeerLine("reset-ack", acks + 1));

    EXPECT_EQ(CloseClient(window), 0);
}

// The feeder's box ("Failed to open input file.") is modal to the window:
// while it is open the window does not close; once answered, it does.
TEST_F(E2eTest, AWorkerMessageBoxIsModalToTheWindow) {
    ASSERT_EQ(peer_start(&peer_, session_, {}), 0);
    peer_running_ = true;
    StartClient();
    unsigned long window = wait_window("^Zendral Client 2.0.0 beta 1$", E2E_HANG_MS);
    ASSERT_NE(window, 0u) << "no main window";
    Click(kStepX, kButtonY);
    ASSERT_NE(wait_window("^Client$", E2E_HANG_MS), 0u) << "no message box";
    ASSERT_TRUE(run_ok(std::string(X_CLOSE_PATH) + " " + std::to_string(window)));
    usleep(500000);
    int code = -1;
    EXPECT_FALSE(poll_exit(client_, &code)) << "closed under its modal box";
    AnswerMessageBox();
    size_t acks = PeerLines("reset-ack");
    EXPECT_EQ(CloseClient(window), 0);
    EXPECT_EQ(PeerLines("reset-ack"), acks + 1) << "the session was stopped first";
}

// The client in the middle of a session (a stream chosen, Step pressed,
// pictures waiting) and zendral-check in the same object session: the run
// names the client's process and ends with exit 5 before it sends
// anything. Once the client is killed the system drops its mark and the
// same run goes ahead; the mark's file that the dead client left is taken
// over (the mark is free) and removed.
TEST_F(E2eTest, ZendralCheckLeavesAClientInItsSessionAlone) {
    ASSERT_EQ(peer_start(&peer_, session_, {"--no-done"}), 0);
    peer_running_ = true;
    StartClient();
    ASSERT_NE(wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS), 0u) << "no main window";
    const std::string sample = std::string(ZENDRAL_SAMPLES_DIR) + "/testsrc2-320x180.264";
    ASSERT_NO_FATAL_FAILURE(ChooseFile(kAvcFileX, sample));
    Click(kStepX, kButtonY);
    ASSERT_TRUE(WaitForPeerLine("decode-unit")) << "no session under way";
    const std::string run = "KOBJ_SESSION=" + session_ +
                            " '" ZENDRAL_CHECK_PATH
                            "' --no-compare --stop-after 2 --idle-timeout 2000 --quiet '" +
                            sample + "' 2>&1; echo \"exit=$?\"";
    const std::string refused = run_output(run);
    EXPECT_NE(refused.find("the client (process " + std::to_string(client_) + ") is connected"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("exit=5"), std::string::npos) << refused;
    EXPECT_EQ(PeerLines("reset-stream"), 1u) << "only the client's own session";

    kill(client_, SIGKILL);
    EXPECT_EQ(wait_exit(client_, E2E_HANG_MS), -1);
    client_ended_ = true;
    ASSERT_EQ(plat_set_object_session(session_.c_str()), PLAT_OK);
    uint32_t holder = 0;
    EXPECT_EQ(plat_mark_query(WIRE_NAME_CLIENT_MARK, &holder), PLAT_MARK_FREE);
    // The peer never answers a unit: the run stops after its first pictures.
    peer_stop(&peer_);
    ASSERT_EQ(peer_start(&peer_, session_, {}), 0);
    const std::string after = run_output(run);
    EXPECT_NE(after.find("exit=0"), std::string::npos) << after;
    EXPECT_TRUE(DropLeftClientMark()) << "the dead client's mark is free";
}

TEST_F(E2eTest, WithoutAServerItSaysSoAndEndsWithZero) {
    StartClient();
    ASSERT_NE(wait_window("^Zendral Client 2.0.0 beta 1$", E2E_HANG_MS), 0u)
        << "the window shows before the connection";
    AnswerMessageBox();
    int code = wait_exit(client_, E2E_HANG_MS);
    client_ended_ = true;
    EXPECT_EQ(code, 0);
}

} // namespace
