// The picture at every device scale: a server whose pictures are a
// checkerboard of single samples, in process, and the client at GDK_SCALE 1
// and 2. Each sample must be a sharp block of scale x scale device pixels,
// the picture exactly its two colours; a smoothing filter blends them.
#include "wire/shared_block.h"
#include "platform/kernel.h"
#include "server/server.h"
#include "tests/e2e/e2e_fixture.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {

const std::string kSamples = ZENDRAL_SAMPLES_DIR;
// The checkerboard's size. Its height is even, so a picture shown upside
// down has every sample's colour swapped and fails as well.
const uint32_t kCheckW = 320, kCheckH = 240;
// The video range's black and white: the colour tables turn them into
// 0x000000 and 0xFFFFFF exactly.
const uint8_t kLumaDark = 16, kLumaLight = 235;

// The sample (x, y) of the checkerboard is light when x + y is odd.
bool CheckLight(int x, int y) {
    return ((x + y) & 1) != 0;
}

// The picture source: a checkerboard for every request, at once. Loop
// thread.
int check_init(void *, const ServerSourceSetup *) {
    return 0;
}
int check_open(void *, uint32_t) {
    return 0;
}
void check_nothing(void *) {}
int check_take(void *, uint8_t *area, size_t capacity, ServerPictureInfo *info) {
    if ((size_t)kCheckW * kCheckH * 3 / 2 > capacity)
        return -1;
    for (uint32_t y = 0; y < kCheckH; y++)
        for (uint32_t x = 0; x < kCheckW; x++)
            area[(size_t)y * kCheckW + x] = CheckLight((int)x, (int)y) ? kLumaLight : kLumaDark;
    memset(area + (size_t)kCheckW * kCheckH, 128, (size_t)kCheckW * kCheckH / 2);
    *info = ServerPictureInfo{kCheckW, kCheckH, kCheckW, 0};
    return 0;
}
// Pictures on demand: no feed, flush, pack or release.
const ServerBackend kCheckBackend = {"checker", 0,    check_init,    check_open,
                                     NULL,      NULL, check_nothing, check_take,
                                     NULL,      NULL, check_nothing, NULL};

void RunLoop(void *arg) {
    server_run((const ServerOptions *)arg);
}

class E2eScaleTest : public E2eBase {
  protected:
    void SetUp() override {
        // The window at scale 2 is 1280 x 960 device pixels, at (200, 200).
        screen_ = "1600x1280x24";
        E2eBase::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(plat_set_object_session(session_.c_str()), PLAT_OK);
        options_.backend = &kCheckBackend;
        options_.block_size = SHARED_BLOCK_SIZE;
        ServerStopRequested = 0;
        loop_ = plat_thread_start(RunLoop, &options_);
        ASSERT_NE(loop_, PLAT_NO_HANDLE);
        // The client finds the server once its last event exists.
        for (int i = 0; i < 1000 && !LoopReady(); i++)
            plat_sleep_ms(10);
        ASSERT_TRUE(LoopReady()) << "the server loop never made its objects";
    }

    void TearDown() override {
        if (client_ > 0 && !client_ended_)
            wait_exit(client_, 1);
        client_ended_ = true;
        if (loop_ != PLAT_NO_HANDLE) {
            server_request_stop();
            EXPECT_EQ(plat_wait_one(loop_, 10000), 0u);
            plat_close(loop_);
        }
        E2eBase::TearDown();
    }

    bool LoopReady() {
        for (const std::string &name : session_objects(session_))
            if (name.size() > 13 && name.compare(name.size() - 13, 13, ".QorAvailable") == 0)
                return true;
        return false;
    }

    // Device pixels of the picture's part below the buttons that are not
    // the colour of their sample; the first one described in *first.
    size_t WrongPixels(const Screenshot &shot, const WindowGeometry &g, std::string *first) {
        size_t wrong = 0;
        for (int y = 40 * scale_; y < (int)kCheckH * scale_; y++) {
            for (int x = 0; x < (int)kCheckW * scale_; x++) {
                uint32_t want = CheckLight(x / scale_, y / scale_) ? 0xFFFFFFu : 0x000000u;
                uint32_t got = shot_pixel(shot, g.x + x, g.y + y);
                if (got == want)
                    continue;
                if (wrong++ == 0) {
                    char text[96];
                    snprintf(text, sizeof text, "device (%d,%d) of the picture is %06X, not %06X",
                             x, y, got, want);
                    *first = text;
                }
            }
        }
        return wrong;
    }

    ServerOptions options_ = {};
    PlatHandle loop_ = PLAT_NO_HANDLE;
};

// A one-sample checkerboard stays exactly two colours at GDK_SCALE 1 and 2,
// each sample a block of scale x scale device pixels in its place.
TEST_F(E2eScaleTest, EachSampleIsASharpBlockAtEveryScale) {
    const int scales[] = {1, 2};
    for (int scale : scales) {
        SCOPED_TRACE("GDK_SCALE=" + std::to_string(scale));
        scale_ = scale;
        StartClient({"GDK_SCALE=" + std::to_string(scale)});
        unsigned long window = wait_window(E2E_MAIN_WINDOW, E2E_HANG_MS);
        ASSERT_NE(window, 0u) << "no main window";
        WindowGeometry g;
        ASSERT_TRUE(window_geometry(window, &g));
        EXPECT_EQ(g.width, kClientW * scale) << "the window is not 640 x 480 window pixels";
        ChooseFile(kMp1FileX, kSamples + "/testsrc2-176x144.m1v");
        Click(kStepX, kButtonY);
        std::string name = "checkerboard-scale-" + std::to_string(scale) + ".png";
        std::string first;
        size_t wrong = 0;
        for (int attempt = 0; attempt < 40; attempt++) {
            Screenshot shot = Shot(name);
            wrong = WrongPixels(shot, g, &first);
            if (wrong == 0)
                break;
            usleep(250000);
        }
        EXPECT_EQ(wrong, 0u) << first;
        EXPECT_EQ(CloseClient(window), 0);
    }
}

} // namespace
