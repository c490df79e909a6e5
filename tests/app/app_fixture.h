// Runs the whole program (AppMain) on a thread of its own over the headless
// UI backend, optionally against the peer server in a session of its own.
#ifndef ZENDRAL_TESTS_APP_APP_FIXTURE_H
#define ZENDRAL_TESTS_APP_APP_FIXTURE_H

#include "tests/support/ui_headless.h"
#include "platform/kernel.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include <vector>

// Hang bound of every wait in these tests, in ms; never a speed target.
#define APP_TEST_HANG_MS 20000u

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the peer server with these extra options; asserts it is ready.
    void StartPeer(const std::vector<std::string> &args = {});
    // Starts AppMain on its own thread and (unless expecting an early end)
    // waits until its message loop runs.
    void StartApp(bool wait_for_loop = true);
    // Waits for AppMain's end and returns its exit code (-1 on a hang).
    int32_t WaitForExit();
    // Closes the window and returns the exit code.
    int32_t CloseApp();

    // The texts of every message box so far.
    std::vector<std::string> Messages();
    // Waits until `pred` holds (polling); false after the hang bound.
    template <typename Pred> bool Eventually(Pred pred) {
        uint64_t end = plat_monotonic_ns() + (uint64_t)APP_TEST_HANG_MS * 1000000u;
        while (!pred()) {
            if (plat_monotonic_ns() > end)
                return false;
            plat_sleep_ms(5);
        }
        return true;
    }
    // Record lines of the peer that start with `prefix`.
    size_t PeerLines(const std::string &prefix);

    std::string session_;
    Peer peer_ = {};
    bool peer_running_ = false;
    PlatHandle app_thread_ = PLAT_NO_HANDLE;
    bool app_ended_ = false;
};

// A sample stream of the repository (a path under samples/).
std::string SamplePath(const char *name);

#endif
