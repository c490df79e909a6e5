// Stepping through a whole stream in the real window: every picture of the
// 40-picture H.264 sample appears, in order, before a "Step" starts the
// stream again. The decoding server runs the sample; the expected pictures
// come from ffmpeg's own decoding of it, converted as the client converts.
#include "tests/e2e/x_session.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the window sits on the screen.
const int kWindowX = 100, kWindowY = 100;
// Button centres in client coordinates.
const int kAvcFileX = 8 + 32, kStepX = 358 + 32, kButtonY = 8 + 12;
// The sample: its size and picture count.
const char kSample[] = "testsrc2-320x180.264";
const int kW = 320, kH = 180;
const size_t kPictures = 40;
const size_t kNv12Bytes = (size_t)kW * kH * 3 / 2;

uint8_t Clamp(int32_t v) {
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// An NV12 picture as the client shows it, RGB from the top row: BT.601
// limited range, the Cb/Cr pair of the pixel's column pair, chroma row y / 2.
std::vector<uint8_t> ToRgb(const uint8_t *nv12) {
    std::vector<uint8_t> rgb((size_t)kW * kH * 3);
    const uint8_t *chroma = nv12 + (size_t)kW * kH;
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            int32_t Y = nv12[(size_t)y * kW + x];
            const uint8_t *pair = chroma + (size_t)(y / 2) * kW + (x & ~1);
            int32_t cb = pair[0], cr = pair[1];
            uint8_t *out = &rgb[((size_t)y * kW + x) * 3];
            out[0] = Clamp((298 * Y + 409 * cr - 56992) >> 8);
            out[1] = Clamp((298 * Y - 100 * cb - 208 * cr + 34784) >> 8);
            out[2] = Clamp((298 * Y + 516 * cb - 70688) >> 8);
        }
    }
    return rgb;
}

// Every picture of the sample as ffmpeg decodes it, in output order.
std::vector<std::vector<uint8_t>> ReferencePictures(const std::string &sample) {
    std::vector<std::vector<uint8_t>> pictures;
    std::string command = "ffmpeg -v error -i '" + sample + "' -f rawvideo -pix_fmt nv12 -";
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return pictures;
    std::vector<uint8_t> nv12(kNv12Bytes);
    while (fread(nv12.data(), 1, nv12.size(), p) == nv12.size())
        pictures.push_back(ToRgb(nv12.data()));
    pclose(p);
    return pictures;
}

// Pixels of the picture's place in the window that differ from `want`: the
// strip above the buttons and every row below them.
size_t Mismatches(const Screenshot &shot, const std::vector<uint8_t> &want) {
    size_t bad = 0;
    for (int y = 0; y < kH; y++) {
        if (y >= 8 && y < 40)
            continue; // the buttons cover the picture there
        for (int x = 0; x < kW; x++) {
            int sx = kWindowX + x, sy = kWindowY + y;
            if (sx >= shot.width || sy >= shot.height) {
                bad++;
                continue;
            }
            const uint8_t *got = &shot.rgb[((size_t)sy * shot.width + sx) * 3];
            bad += memcmp(got, &want[((size_t)y * kW + x) * 3], 3) != 0;
        }
    }
    return bad;
}

class E2eLastPictures : public ::testing::Test {
  protected:
    void SetUp() override {
        out_dir_ = std::string(E2E_OUTPUT_DIR);
        mkdir(out_dir_.c_str(), 0755);
        session_ = test_unique_session();
        display_ = xvfb_start(&xvfb_);
        ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
        home_ = out_dir_ + "/home-" + session_;
        mkdir(home_.c_str(), 0700);
    }
    void TearDown() override {
        if (client_ > 0 && !client_ended_)
            wait_exit(client_, 1); // kills it
        peer_stop(&peer_);
        unlink(peer_.record_path.c_str());
        xvfb_stop(xvfb_);
        run_ok("rm -rf '" + home_ + "'");
        if (HasFailure())
            printf("client log:\n%s\n", run_output("cat '" + log_ + "'").c_str());
        unlink(log_.c_str());
        EXPECT_TRUE(session_objects(session_).empty()) << "objects left behind";
    }
    void StartClient() {
        log_ = out_dir_ + "/client-" + session_ + ".log";
        std::vector<std::string> env = {"KOBJ_SESSION=" + session_,
                                        "HOME=" + home_,
                                        "XDG_CONFIG_HOME=" + home_,
                                        "XDG_DATA_HOME=" + home_,
                                        "XDG_CACHE_HOME=" + home_,
                                        "GSETTINGS_BACKEND=memory",
                                        "NO_AT_BRIDGE=1"};
#ifdef ZENDRAL_SANITIZED
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
        client_ = spawn_logged(ZENDRAL_CLIENT_PATH, env, log_);
        ASSERT_GT(client_, 0);
    }
    void Click(int x, int y) {
        ASSERT_TRUE(run_ok("xdotool mousemove " + std::to_string(kWindowX + x) + " " +
                           std::to_string(kWindowY + y) + " click 1"));
    }
    void ChooseFile(const std::string &path) {
        Click(kAvcFileX, kButtonY);
        unsigned long dialog = wait_window("^Open$", E2E_HANG_MS);
        ASSERT_NE(dialog, 0u) << "no file dialog";
        ASSERT_TRUE(run_ok("xdotool windowfocus --sync " + std::to_string(dialog) + " key ctrl+l"));
        usleep(300000);
        ASSERT_TRUE(run_ok("xdotool key ctrl+a type --delay 10 '" + path + "'"));
        usleep(300000);
        ASSERT_TRUE(run_ok("xdotool key Return"));
        ASSERT_TRUE(wait_window_gone("^Open$", E2E_HANG_MS)) << "dialog still open";
    }
    size_t Lines(const std::string &prefix) {
        size_t n = 0;
        for (const std::string &line : peer_record(&peer_))
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // Waits until the record holds `count` lines of `prefix`, or a new
    // session began (more ResetStream lines than `sessions`).
    bool WaitFor(const std::string &prefix, size_t count, size_t sessions) {
        for (uint32_t waited = 0; waited < E2E_HANG_MS; waited += 20) {
            if (Lines(prefix) >= count)
                return true;
            if (Lines("reset-stream") > sessions)
                return false;
            usleep(20000);
        }
        return false;
    }
    // Screenshots until the window shows `want`; the last is kept as `name`.
    bool Shows(const std::vector<uint8_t> &want, const std::string &name) {
        std::string path = out_dir_ + "/" + name;
        for (int attempt = 0; attempt < 40; attempt++) {
            Screenshot shot;
            if (screenshot(path, &shot) && Mismatches(shot, want) == 0)
                return true;
            usleep(250000);
        }
        return false;
    }
    std::string out_dir_, session_, display_, home_, log_;
    pid_t xvfb_ = -1, client_ = -1;
    bool client_ended_ = false;
    Peer peer_ = {};
};

TEST_F(E2eLastPictures, SteppingReachesTheLastPictureBeforeTheStreamStartsAgain) {
    const std::string sample = std::string(ZENDRAL_SAMPLES_DIR) + "/" + kSample;
    std::vector<std::vector<uint8_t>> want = ReferencePictures(sample);
    ASSERT_EQ(want.size(), kPictures) << "ffmpeg did not decode the sample";
    ASSERT_EQ(peer_start(&peer_, session_, {"--backend", "av"}), 0);
    StartClient();
    unsigned long window = wait_window("^Zendral Client 2.0.0 beta 1$", E2E_HANG_MS);
    ASSERT_NE(window, 0u) << "no main window";
    ChooseFile(sample);

    // Step after step: picture i comes from the server and appears in the
    // window, until a Step starts a new session instead.
    size_t reached = 0;
    for (size_t i = 0; i < kPictures; i++) {
        Click(kStepX, kButtonY);
        if (!WaitFor("picture", i + 1, 1))
            break;
        ASSERT_TRUE(Shows(want[i], "last-pictures-step.png")) << "picture " << i << " not shown";
        reached = i + 1;
    }
    printf("e2e figures: stepping through %s reached %zu of %zu pictures before a new session\n",
           kSample, reached, kPictures);
    EXPECT_EQ(reached, kPictures) << "the next Step started a new session first";
    EXPECT_EQ(Lines("reset-stream"), 1u);

    // The Step after the last picture starts the stream again; the one after
    // it shows its first picture.
    Click(kStepX, kButtonY);
    EXPECT_TRUE(WaitFor("reset-stream", 2, 2)) << "no new session";
    Click(kStepX, kButtonY);
    EXPECT_TRUE(WaitFor("picture", kPictures + 1, 2));
    EXPECT_TRUE(Shows(want[0], "last-pictures-again.png")) << "the stream did not start again";

    EXPECT_TRUE(run_ok(std::string(X_CLOSE_PATH) + " " + std::to_string(window)));
    EXPECT_EQ(wait_exit(client_, E2E_HANG_MS), 0);
    client_ended_ = true;
}

} // namespace
