// The decoding server's memory under a client that floods units and never
// takes a picture: a stream too large for the block, and one of the largest
// size it takes. The streams are made here with ffmpeg, intra-only, a few
// pictures each, and fed over and over in one session.
#include "tests/faults/fault_harness.h"
#include "tests/link/peer_process.h"
#include "wire/shared_block.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

// Pictures of the flood: each stream holds 4, fed this many times over,
// well past the 8 the server may hold.
#define FLOOD_ROUNDS "17"

#ifdef ZENDRAL_SANITIZED
// The sanitizers' shadow memory and quarantine make sizes meaningless.
const bool kSizesCount = false;
#else
const bool kSizesCount = true;
#endif

// VmHWM or VmRSS of a process, in KiB; 0 when unreadable.
uint64_t status_kb(int pid, const char *field) {
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    uint64_t kb = 0;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':')
            kb = strtoull(line + n + 1, NULL, 10);
    fclose(f);
    return kb;
}

// An intra-only H.264 stream of 4 pictures of that size. "" on failure.
std::string make_stream(const char *size) {
    char path[] = "/tmp/zendral-flood-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    close(fd);
    std::string command = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=s=") + size +
                          ":r=25 -frames:v 4 -c:v libx264 -preset ultrafast -g 1 -bf 0 -f h264 " +
                          path + " </dev/null";
    if (system(command.c_str()) != 0) {
        unlink(path);
        return "";
    }
    return path;
}

TEST(ServerMemory, AFloodWithoutPictureRequestsStaysBounded) {
    if (system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ffmpeg to make the streams";
    struct Case {
        const char *size;
        const char *why;
    } cases[] = {
        // Every picture is refused as soon as it is decoded.
        {"4080x2176", "pictures too large for the block"},
        // Every picture fits: at most 8 of them may wait.
        {"2048x1088", "pictures of the largest size taken"},
    };
    std::string session = test_unique_session();
    Peer peer = {};
    PeerGuard guard = {&peer};
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "av"}), 0);
    const uint64_t idle_kb = status_kb(peer.pid, "VmHWM");
    ASSERT_GT(idle_kb, 0u);
    // What the server may hold on top of its idle size: 8 waiting pictures
    // of the largest size the block takes and one in the decoding thread's
    // hands, the decoder's own few pictures of these intra-only streams (a
    // 4080 x 2176 one is 13 MiB), and the queued units (under 4 MiB, plus
    // the unit that crosses the mark, at most the 10 MiB unit area).
    const uint64_t bound_kb = idle_kb + (9 * (2048u * 1088u * 3 / 2) + 6 * (4080u * 2176u * 3 / 2) +
                                         (4u << 20) + UNIT_AREA_SIZE) /
                                            1024;
    std::string figures;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::string stream = make_stream(c.size);
        ASSERT_FALSE(stream.empty()) << "ffmpeg could not make the " << c.size << " stream";
        std::string out;
        uint64_t t0 = plat_monotonic_ns();
        int code =
            run_program({SESSION_PEER_PATH, "flood", stream, "0", FLOOD_ROUNDS}, session, &out);
        double flood_ms = ms_since(t0);
        unlink(stream.c_str());
        ASSERT_EQ(code, 0) << out;
        uint64_t peak_kb = status_kb(peer.pid, "VmHWM");
        uint64_t after_kb = status_kb(peer.pid, "VmRSS");
        if (kSizesCount) {
            EXPECT_LT(peak_kb, bound_kb) << "the server grew under the flood";
        }
        char line[256];
        snprintf(line, sizeof line,
                 "%s%s flood: server peak RSS %llu KiB (idle %llu), %llu KiB after, %.0f ms",
                 figures.empty() ? "" : "; ", c.size, (unsigned long long)peak_kb,
                 (unsigned long long)idle_kb, (unsigned long long)after_kb, flood_ms);
        figures += line;
    }
    // Still a server: a client after the floods gets the whole sample.
    std::string sample = std::string(ZENDRAL_SAMPLES_DIR) + "/testsrc2-320x180.264";
    std::string out;
    EXPECT_EQ(
        run_program({SESSION_PEER_PATH, "take", sample, "0", "--look-ms", "0"}, session, &out), 0)
        << out;
    EXPECT_NE(out.find("pictures 40\n"), std::string::npos) << out;
    EXPECT_EQ(run_program({ZENDRAL_CHECK_PATH, "--kind", "avc", "--compare", sample + ".framemd5",
                           "--quiet", sample},
                          session, &out),
              0)
        << "a check run after the floods\n"
        << out;
    peer_stop(&peer);
    unlink(peer.record_path.c_str());
    EXPECT_TRUE(session_objects(session).empty());
    printf("fault figures: %s\n", figures.c_str());
}

} // namespace
