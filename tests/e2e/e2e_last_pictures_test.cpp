// Stepping through a whole stream in the real window: every picture of the
// 40-picture H.264 sample appears, in order, before a "Step" starts the
// stream again. The decoding server runs the sample; the expected pictures
// come from ffmpeg's own decoding of it, converted as the client converts.
#include "tests/e2e/e2e_fixture.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// The sample: its size and picture count.
const char kSample[] = "testsrc2-320x180.264";
const int kW = 320, kH = 180;
const size_t kPictures = 40;
const size_t kNv12Bytes = (size_t)kW * kH * 3 / 2;

// Every picture of the sample as ffmpeg decodes it, in output order.
std::vector<std::vector<uint8_t>> ReferencePictures(const std::string &sample) {
    std::vector<std::vector<uint8_t>> pictures;
    std::string command = "ffmpeg -v error -i '" + sample + "' -f rawvideo -pix_fmt nv12 -";
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return pictures;
    std::vector<uint8_t> nv12(kNv12Bytes);
    while (fread(nv12.data(), 1, nv12.size(), p) == nv12.size())
        pictures.push_back(Nv12ToRgb(nv12.data(), kW, kH));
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

class E2eLastPictures : public E2eBase {
  protected:
    // Waits until the record holds `count` lines of `prefix`, or a new
    // session began (more ResetStream lines than `sessions`).
    bool WaitFor(const std::string &prefix, size_t count, size_t sessions) {
        for (uint32_t waited = 0; waited < E2E_HANG_MS; waited += 20) {
            if (PeerLines(prefix) >= count)
                return true;
            if (PeerLines("reset-stream") > sessions)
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
};

TEST_F(E2eLastPictures, SteppingReachesTheLastPictureBeforeTheStreamStartsAgain) {
    const std::string sample = std::string(ZENDRAL_SAMPLES_DIR) + "/" + kSample;
    std::vector<std::vector<uint8_t>> want = ReferencePictures(sample);
    ASSERT_EQ(want.size(), kPictures) << "ffmpeg did not decode the sample";
    ASSERT_EQ(peer_start(&peer_, session_, {"--backend", "av"}), 0);
    peer_running_ = true;
    StartClient();
    unsigned long window = wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS);
    ASSERT_NE(window, 0u) << "no main window";
    ChooseFile(kAvcFileX, sample);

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
    EXPECT_EQ(PeerLines("reset-stream"), 1u);

    // The Step after the last picture starts the stream again; the one after
    // it shows its first picture.
    Click(kStepX, kButtonY);
    EXPECT_TRUE(WaitFor("reset-stream", 2, 2)) << "no new session";
    Click(kStepX, kButtonY);
    EXPECT_TRUE(WaitFor("picture", kPictures + 1, 2));
    EXPECT_TRUE(Shows(want[0], "last-pictures-again.png")) << "the stream did not start again";

    EXPECT_EQ(CloseClient(window), 0);
}

} // namespace
