// Stream files that are not what a stream file should be: a directory, a
// FIFO, a missing or unreadable file, a file that shrinks while it is read,
// and a file larger than 4 GiB.
#include "app/main_window.h"
#include "app/session.h"
#include "link/feeder.h"
#include "wire/shared_block.h"
#include "link/unit_reader.h"
#include "tests/support/ui_headless.h"
#include "tests/faults/fault_harness.h"
#include "tests/link/peer_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string scratch_path(const char *what) {
    static int counter;
    return "/tmp/zfault-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + what;
}

// ---- files that cannot be opened, through the whole program -------------------

enum BadKind { BAD_DIRECTORY, BAD_FIFO, BAD_MISSING };

struct BadCase {
    const char *what;
    BadKind kind;
};

void PrintTo(const BadCase &c, std::ostream *os) {
    *os << c.what;
}

const BadCase kBadFiles[] = {
    {"a directory", BAD_DIRECTORY},
    // Opening a FIFO for reading blocks until a writer comes; the session
    // must not hang on it.
    {"a FIFO without a writer", BAD_FIFO},
    {"a file that does not exist", BAD_MISSING},
};

class BadFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadFile, SessionEndsWithAMessageAndTheServerSeesNothing) {
    const BadCase &c = GetParam();
    std::string path = scratch_path("bad");
    if (c.kind == BAD_DIRECTORY) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else if (c.kind == BAD_FIFO) {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    }

    std::string session = test_unique_session();
    Peer peer = {};
    PeerGuard peer_guard = {&peer};
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth"}), 0);
    app_prepare(session);
    PlatHandle app = app_start(true);
    ASSERT_NE(app, PLAT_NO_HANDLE);
    ASSERT_EQ(app_choose_file(path), 0);
    uint64_t t0 = plat_monotonic_ns();
    ASSERT_EQ(headless_command(CMD_STEP, FAULT_HANG_MS), 0);
    EXPECT_TRUE(eventually([] { return !SessionThreadRunning(FeederThreadHandle); }))
        << "the feeder hangs on " << c.what;
    double end_ms = ms_since(t0);
    std::vector<std::string> messages = app_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], FEEDER_TEXT_OPEN_FAILED);

    // The window still works, and a good file afterwards plays.
    EXPECT_EQ(headless_paint(FAULT_HANG_MS), 0);
    ASSERT_EQ(app_choose_file(std::string(ZENDRAL_SAMPLES_DIR) + "/testsrc2-320x180.264"), 0);
    ASSERT_EQ(headless_command(CMD_STEP, FAULT_HANG_MS), 0);
    EXPECT_TRUE(eventually([] { return headless_draw_count() >= 1; }));
    EXPECT_EQ(headless_close(FAULT_HANG_MS), 0);
    EXPECT_EQ(app_wait_exit(app, FAULT_HANG_MS), 0);

    // Nothing of the failed session reached the server: the one reset-stream
    // is the good file's.
    size_t resets = 0;
    for (const std::string &line : peer_record(&peer))
        resets += line.compare(0, 12, "reset-stream") == 0;
    EXPECT_EQ(resets, 1u);
    peer_stop(&peer);
    unlink(peer.record_path.c_str());
    EXPECT_TRUE(session_objects(session).empty());
    if (c.kind == BAD_DIRECTORY)
        rmdir(path.c_str());
    else
        unlink(path.c_str());
    printf("fault figures: %s as the stream: \"%s\" after %.1f ms\n", c.what, messages[0].c_str(),
           end_ms);
}

INSTANTIATE_TEST_SUITE_P(Files, BadFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadCase> &info) {
                             return std::to_string(info.index);
                         });

// Root reads every file whatever its mode, so the unreadable file is tried
// by the second user: its server and its client, which feeds one session.
TEST(UnreadableFile, SessionEndsWithAMessage) {
    std::string why = other_user_unavailable(ZENDRAL_SERVER_PATH);
    if (why.empty())
        why = other_user_unavailable(FAULT_PROBE_PATH);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string path = scratch_path("unreadable.264");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\0\0\1\x67\0\0\1\x68", 8), 8);
    ASSERT_EQ(fchown(fd, FAULT_OTHER_UID, FAULT_OTHER_GID), 0);
    ASSERT_EQ(fchmod(fd, 0), 0);
    close(fd);

    std::string session = test_unique_session();
    int server = start_as_other_user({ZENDRAL_SERVER_PATH, "--backend", "synth"}, session);
    ASSERT_GT(server, 0);
    std::string out;
    int code = run_as_other_user({FAULT_PROBE_PATH, "feed", path}, session, &out);
    stop_child(server);
    unlink(path.c_str());
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find(std::string("message ") + FEEDER_TEXT_OPEN_FAILED), std::string::npos)
        << out;
    EXPECT_NE(out.find("feeder ended"), std::string::npos) << out;
    EXPECT_TRUE(session_objects(session).empty());
}

// ---- the unit reader over files that change or are huge ------------------------

// Units of kUnitSpacing bytes each: 00 00 01, the unit's number, then bytes
// that never form a start code.
const uint64_t kUnitSpacing = 100000;

uint8_t stream_byte(uint64_t offset) {
    uint64_t in_unit = offset % kUnitSpacing;
    if (in_unit < 2)
        return 0x00;
    if (in_unit == 2)
        return 0x01;
    if (in_unit == 3)
        return (uint8_t)(offset / kUnitSpacing);
    return (uint8_t)(0x10 + offset % 199);
}

std::string write_stream_file(uint64_t size) {
    std::string path = scratch_path("shrink.264");
    std::vector<uint8_t> bytes(size);
    for (uint64_t i = 0; i < size; i++)
        bytes[i] = stream_byte(i);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == NULL || fwrite(bytes.data(), 1, size, f) != size)
        path.clear();
    if (f != NULL)
        fclose(f);
    return path;
}

struct ShrinkCase {
    const char *what;
    uint32_t units_before; // units read before the file is cut
    uint64_t new_size;
};

void PrintTo(const ShrinkCase &c, std::ostream *os) {
    *os << c.what;
}

const uint64_t kShrinkFileSize = 3ull * UNIT_READ_BLOCK + 1234;

const ShrinkCase kShrinks[] = {
    {"to nothing after the first unit", 1, 0},
    {"into the second block after the first unit", 1, 12345678},
    // Cut behind the reader: what it has read ahead is all that comes.
    {"behind the reader, in the second block", 100, 5000000},
    {"inside a unit, in the last block", 1, 2ull * UNIT_READ_BLOCK + 50001},
};

class ShrinkingFile : public ::testing::TestWithParam<ShrinkCase> {};

// The reader delivers what the file held up to the cut, unit after unit and
// unchanged, then ends; nothing is invented and nothing overruns the area.
TEST_P(ShrinkingFile, ReaderEndsCleanlyAtTheCut) {
    const ShrinkCase &c = GetParam();
    std::string path = write_stream_file(kShrinkFileSize);
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> area(UNIT_AREA_SIZE);
    StreamFile = plat_file_open_read(path.c_str());
    ASSERT_NE(StreamFile, nullptr) << plat_last_error();
    RewindUnitReader();
    uint64_t at = 0;     // file offset of the next unit
    uint64_t at_cut = 0; // bytes delivered when the file was cut
    uint32_t units = 0, length = 0;
    while (ReadNextUnit(area.data(), area.size(), &length) == 0) {
        for (uint32_t i = 0; i < length; i++) {
            if (area[i] != stream_byte(at + i)) {
                ADD_FAILURE() << "unit " << units << " byte " << i << " is not the file's";
                break;
            }
        }
        at += length;
        if (++units == c.units_before) {
            ASSERT_EQ(truncate(path.c_str(), (off_t)c.new_size), 0);
            at_cut = at;
        }
        ASSERT_LT(units, 1000u) << "no end";
    }
    // The reader holds at most one block read ahead of what it delivered; a
    // cut beyond that is where the data ends.
    if (c.new_size >= at_cut + UNIT_READ_BLOCK) {
        EXPECT_EQ(at, c.new_size) << c.what;
    } else {
        EXPECT_GE(at, at_cut) << c.what;
        EXPECT_LE(at, at_cut + UNIT_READ_BLOCK) << c.what;
    }
    EXPECT_EQ(ReadNextUnit(area.data(), area.size(), &length), -1);
    fclose(StreamFile);
    StreamFile = NULL;
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cuts, ShrinkingFile, ::testing::ValuesIn(kShrinks),
                         [](const ::testing::TestParamInfo<ShrinkCase> &info) {
                             return std::to_string(info.index);
                         });

// A sparse file whose last unit starts past 4 GiB: offsets are 64-bit all
// the way, the long unit in front of it is cut to the area, and a rewind
// from there goes back to byte 0.
TEST(LargeFile, UnitPastFourGiBIsReached) {
    const uint64_t far = (1ull << 32) + 100;
    const uint8_t head[] = {0, 0, 1, 0xAA, 1, 2, 3, 0, 0, 1, 0xBB};
    const uint8_t tail[] = {0, 0, 1, 0xCC, 0xDD, 0xEE, 0x42};
    std::string path = scratch_path("large.264");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head, sizeof head, 0), (ssize_t)sizeof head);
    if (pwrite(fd, tail, sizeof tail, (off_t)far) != (ssize_t)sizeof tail) {
        close(fd);
        unlink(path.c_str());
        GTEST_SKIP() << "no room for a sparse file past 4 GiB in /tmp";
    }
    close(fd);

    std::vector<uint8_t> area(UNIT_AREA_SIZE);
    StreamFile = plat_file_open_read(path.c_str());
    ASSERT_NE(StreamFile, nullptr) << plat_last_error();
    uint64_t t0 = plat_monotonic_ns();
    RewindUnitReader();
    uint32_t length = 0;
    ASSERT_EQ(ReadNextUnit(area.data(), area.size(), &length), 0);
    EXPECT_EQ(length, 7u);
    ASSERT_EQ(ReadNextUnit(area.data(), area.size(), &length), 0);
    EXPECT_EQ(length, UNIT_AREA_SIZE) << "the 4 GiB unit is cut to the area";
    EXPECT_EQ(area[3], 0xBB);
    ASSERT_EQ(ReadNextUnit(area.data(), area.size(), &length), 0);
    ASSERT_EQ(length, sizeof tail);
    EXPECT_EQ(memcmp(area.data(), tail, sizeof tail), 0);
    EXPECT_EQ(ReadNextUnit(area.data(), area.size(), &length), -1);
    double pass_ms = ms_since(t0);

    RewindUnitReader();
    ASSERT_EQ(ReadNextUnit(area.data(), area.size(), &length), 0);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(area[3], 0xAA);
    fclose(StreamFile);
    StreamFile = NULL;
    unlink(path.c_str());
    printf("fault figures: a 4 GiB + 107 byte sparse file read to its last unit in %.0f ms\n",
           pass_ms);
}

} // namespace
