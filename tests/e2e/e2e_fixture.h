// The fixture of the end-to-end tests: a virtual display, the peer server
// and the client of one test, and the ways a person drives them.
#ifndef ZENDRAL_TESTS_E2E_E2E_FIXTURE_H
#define ZENDRAL_TESTS_E2E_E2E_FIXTURE_H

#include "platform/kernel.h"
#include "tests/e2e/x_session.h"
#include "tests/link/peer_process.h"
#include "wire/object_names.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Where the window sits on the screen and how big its client area is.
const int kWindowX = 100, kWindowY = 100;
const int kClientW = 640, kClientH = 480;
// The button row: left edges, size, top, and the centres a click aims at.
const int kButtonLeft[6] = {8, 78, 148, 218, 288, 358};
const int kButtonW = 64, kButtonH = 24, kButtonTop = 8;
const int kAvcFileX = 8 + 32, kVc1FileX = 78 + 32, kMp1FileX = 148 + 32, kMp2FileX = 218 + 32;
const int kResetX = 288 + 32, kStepX = 358 + 32, kButtonY = 8 + 12;
// The main window's title, as a regular expression for wait_window.
#define E2E_MAIN_WINDOW "^Zendral Client 2.0.0 beta 1$"

// The client-area pixel (x, y) of a shot, as 0xRRGGBB.
inline uint32_t ClientPixel(const Screenshot &shot, int x, int y) {
    return shot_pixel(shot, kWindowX + x, kWindowY + y);
}

// An NV12 picture (w x h, pitch w) as the client must show it, RGB from the
// top row: BT.601 limited range, each pixel from its own Y and the Cb/Cr
// pair of its column pair, chroma row y / 2.
inline std::vector<uint8_t> Nv12ToRgb(const uint8_t *nv12, int w, int h) {
    auto clamp = [](int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    const uint8_t *chroma = nv12 + (size_t)w * h;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int32_t Y = nv12[(size_t)y * w + x];
            const uint8_t *pair = chroma + (size_t)(y / 2) * w + (x & ~1);
            int32_t cb = pair[0], cr = pair[1];
            uint8_t *out = &rgb[((size_t)y * w + x) * 3];
            out[0] = clamp((298 * Y + 409 * cr - 56992) >> 8);
            out[1] = clamp((298 * Y - 100 * cb - 208 * cr + 34784) >> 8);
            out[2] = clamp((298 * Y + 516 * cb - 70688) >> 8);
        }
    }
    return rgb;
}

class E2eBase : public ::testing::Test {
  protected:
    void SetUp() override {
        out_dir_ = std::string(E2E_OUTPUT_DIR);
        mkdir(out_dir_.c_str(), 0755);
        session_ = test_unique_session();
        if (!xvfb_installed())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): no display to test on";
        display_ = xvfb_start(&xvfb_, screen_.c_str());
        ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
        // GTK keeps settings and recent files under these; a scratch home
        // keeps the machine's own untouched.
        home_ = out_dir_ + "/home-" + session_;
        mkdir(home_.c_str(), 0700);
    }

    void TearDown() override {
        if (client_ > 0 && !client_ended_) {
            wait_exit(client_, 1); // kills it
            DropLeftClientMark();
        }
        if (peer_running_)
            peer_stop(&peer_);
        xvfb_stop(xvfb_);
        if (!home_.empty())
            run_ok("rm -rf '" + home_ + "'");
        if (HasFailure())
            printf("client log:\n%s\n", run_output("cat '" + log_ + "'").c_str());
        unlink(log_.c_str());
        EXPECT_TRUE(session_objects(session_).empty()) << "objects left behind";
    }

    // Starts the client; `extra_env` adds to its environment, `cwd` is its
    // working folder (the file dialog opens there).
    void StartClient(const std::vector<std::string> &extra_env = {}, const std::string &cwd = "") {
        log_ = out_dir_ + "/client-" + session_ + ".log";
        std::vector<std::string> env = {"KOBJ_SESSION=" + session_,
                                        "HOME=" + home_,
                                        "XDG_CONFIG_HOME=" + home_,
                                        "XDG_DATA_HOME=" + home_,
                                        "XDG_CACHE_HOME=" + home_,
                                        "GSETTINGS_BACKEND=memory",
                                        "NO_AT_BRIDGE=1"};
#ifdef ZENDRAL_SANITIZED
        // GTK, fontconfig and the window objects that live until the end
        // of the process are reported as leaks; memory errors still count.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        client_ended_ = false;
        client_ = spawn_logged(ZENDRAL_CLIENT_PATH, env, log_, cwd);
        ASSERT_GT(client_, 0);
    }

    // A killed client's presence mark went with its process, but on Linux
    // its file stays: taking the mark over (it must be free) removes it.
    // True when it was free.
    bool DropLeftClientMark() {
        if (plat_set_object_session(session_.c_str()) != PLAT_OK)
            return false;
        uint32_t holder = 0;
        PlatMark *left = plat_mark_take(WIRE_NAME_CLIENT_MARK, &holder);
        plat_mark_release(left);
        return left != nullptr;
    }

    int CloseClient(unsigned long window) {
        EXPECT_TRUE(run_ok(std::string(X_CLOSE_PATH) + " " + std::to_string(window)));
        int code = wait_exit(client_, E2E_HANG_MS);
        client_ended_ = true;
        return code;
    }

    // Clicks at the client-area point (x, y), in the window's own pixels
    // (scale_ device pixels each).
    void Click(int client_x, int client_y, int button = 1) {
        ASSERT_TRUE(run_ok("xdotool mousemove " + std::to_string((kWindowX + client_x) * scale_) +
                           " " + std::to_string((kWindowY + client_y) * scale_) + " click " +
                           std::to_string(button)));
    }

    // Presses OK in the message box titled "Client".
    void AnswerMessageBox() {
        unsigned long box = wait_window("^Client$", E2E_HANG_MS);
        ASSERT_NE(box, 0u) << "no message box";
        ASSERT_TRUE(run_ok("xdotool windowfocus --sync " + std::to_string(box) + " key Return"));
        ASSERT_TRUE(wait_window_gone("^Client$", E2E_HANG_MS));
    }

    size_t PeerLines(const std::string &prefix) {
        size_t n = 0;
        for (const std::string &line : peer_record(&peer_))
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    bool WaitForPeerLine(const std::string &prefix, size_t count = 1) {
        for (int i = 0; i < (int)(E2E_HANG_MS / 20); i++) {
            if (PeerLines(prefix) >= count)
                return true;
            usleep(20000);
        }
        return false;
    }

    // A screenshot kept as `name` in the output folder.
    Screenshot Shot(const std::string &name) {
        Screenshot shot;
        std::string path = out_dir_ + "/" + name;
        EXPECT_TRUE(screenshot(path, &shot)) << "import failed";
        printf("screenshot: %s\n", path.c_str());
        return shot;
    }

    // Picks `path` with the file button at button_x: the dialog, the path
    // typed into its location field, Return.
    void ChooseFile(int button_x, const std::string &path) {
        Click(button_x, kButtonY);
        unsigned long dialog = wait_window("^Open$", E2E_HANG_MS);
        ASSERT_NE(dialog, 0u) << "no file dialog";
        ASSERT_TRUE(run_ok("xdotool windowfocus --sync " + std::to_string(dialog) + " key ctrl+l"));
        usleep(300000);
        ASSERT_TRUE(run_ok("xdotool key ctrl+a type --delay 10 '" + path + "'"));
        usleep(300000);
        ASSERT_TRUE(run_ok("xdotool key Return"));
        ASSERT_TRUE(wait_window_gone("^Open$", E2E_HANG_MS)) << "dialog still open";
    }

    // Xvfb's screen, WxHxD; a test that needs more room sets it before
    // SetUp.
    std::string screen_ = "1024x768x24";
    // The client's device scale (GDK_SCALE): device pixels per window pixel.
    int scale_ = 1;
    std::string out_dir_, session_, display_, home_, log_;
    pid_t xvfb_ = -1, client_ = -1;
    bool client_ended_ = false, peer_running_ = false;
    Peer peer_ = {};
};

#endif
