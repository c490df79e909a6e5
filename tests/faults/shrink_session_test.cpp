// A stream file cut while its session runs: the test answers the feeder as
// the server would, one unit at a time, and cuts the file between two
// answers. The session must go on with what is left and end with
// EndOfStream; no message, and every unit the server gets is the file's.
#include "state/shell_state.h"
#include "link/feeder.h"
#include "link/server_link.h"
#include "wire/shared_block.h"
#include "link/unit_reader.h"
#include "tests/support/ui_headless.h"
#include "tests/faults/fault_harness.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Units of 100,000 bytes, each 00 00 01, its number, then bytes that never
// form a start code; the file holds three read blocks and a bit.
const uint64_t kSpacing = 100000;
const uint64_t kFileSize = 3ull * UNIT_READ_BLOCK + 1234;

uint8_t file_byte(uint64_t offset) {
    uint64_t in_unit = offset % kSpacing;
    if (in_unit < 2)
        return 0x00;
    if (in_unit == 2)
        return 0x01;
    if (in_unit == 3)
        return (uint8_t)(offset / kSpacing);
    return (uint8_t)(0x10 + offset % 199);
}

// The server's side of the objects, made in this process.
struct FakeServer {
    PlatBlock *block;
    SharedBlock *view;
    PlatHandle exec, done, stop, requested, available;
};

bool fake_server_open(FakeServer *s) {
    int existed = 0;
    s->block = plat_block_create(WIRE_NAME_SHARED_MEM, SHARED_BLOCK_SIZE, &existed);
    if (s->block == NULL || existed)
        return false;
    s->view = (SharedBlock *)plat_block_map(s->block, SHARED_BLOCK_SIZE);
    s->exec = plat_event_create(WIRE_NAME_EXEC, 0, 0, NULL);
    s->done = plat_event_create(WIRE_NAME_DONE, 0, 0, NULL);
    s->stop = plat_event_create(WIRE_NAME_STOP_DECODING, 1, 0, NULL);
    s->requested = plat_event_create(WIRE_NAME_REQUESTED, 0, 0, NULL);
    s->available = plat_event_create(WIRE_NAME_AVAILABLE, 0, 0, NULL);
    return s->view && s->exec && s->done && s->stop && s->requested && s->available;
}

void fake_server_close(FakeServer *s) {
    if (s->view)
        plat_block_unmap(s->view, SHARED_BLOCK_SIZE);
    if (s->block)
        plat_block_close(s->block);
    plat_close(s->exec);
    plat_close(s->done);
    plat_close(s->stop);
    plat_close(s->requested);
    plat_close(s->available);
}

struct CutCase {
    const char *what;
    uint32_t units_before; // units answered before the cut
    uint64_t new_size;
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.what;
}

const CutCase kCuts[] = {
    {"to nothing after the first unit", 1, 0},
    {"into the second block", 3, 12345678},
    {"behind the feeder, after 100 units", 100, 4000000},
};

class ShrinkSession : public ::testing::TestWithParam<CutCase> {};

void feeder_entry(void *) {
    FeederThread(NULL);
}

TEST_P(ShrinkSession, SessionGoesOnAndEndsWithEndOfStream) {
    const CutCase &c = GetParam();
    std::string session = test_unique_session();
    headless_reset();
    ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
    std::string path = "/tmp/zfault-" + std::to_string(getpid()) + "-cut-session.264";
    {
        std::vector<uint8_t> bytes(kFileSize);
        for (uint64_t i = 0; i < kFileSize; i++)
            bytes[i] = file_byte(i);
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
    FakeServer server = {};
    ASSERT_TRUE(fake_server_open(&server)) << plat_last_error();
    ASSERT_EQ(ConnectToServer(), LINK_CONNECTED);
    snprintf(StreamFileName, sizeof StreamFileName, "%s", path.c_str());
    StreamKind = 0;
    PlatHandle feeder = plat_thread_start(feeder_entry, NULL);
    ASSERT_NE(feeder, PLAT_NO_HANDLE);

    uint64_t at = 0, at_cut = 0;
    uint32_t units = 0;
    bool ended = false, ok = true;
    while (!ended && ok) {
        PlatHandle waits[2] = {server.exec, feeder};
        int32_t r = plat_wait_any(2, waits, FAULT_HANG_MS);
        if (r != 0) {
            ADD_FAILURE() << "the feeder " << (r == 1 ? "ended without EndOfStream" : "hangs");
            break;
        }
        switch (server.view->Command) {
        case ResetStream:
            // Acknowledge once the feeder has asked (it sets the request
            // right after QorExec).
            ok = eventually([&] { return plat_wait_one(server.stop, 0) == 0; });
            plat_event_reset(server.stop);
            break;
        case DecodeUnit: {
            uint32_t length = server.view->UnitLength;
            for (uint32_t i = 0; i < length && ok; i++) {
                if (server.view->UnitArea[i] != file_byte(at + i)) {
                    ADD_FAILURE() << "unit " << units << " byte " << i << " is not the file's";
                    ok = false;
                }
            }
            at += length;
            if (++units == c.units_before) {
                EXPECT_EQ(truncate(path.c_str(), (off_t)c.new_size), 0);
                at_cut = at;
            }
            plat_event_set(server.done);
            break;
        }
        case EndOfStream:
            ended = true;
            plat_event_set(server.done);
            break;
        default:
            ADD_FAILURE() << "command " << server.view->Command;
            ok = false;
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(plat_wait_one(feeder, FAULT_HANG_MS), 0);
    plat_close(feeder);
    EXPECT_EQ(headless_message_count(), 0u);
    // The feeder's reader holds at most one block read ahead.
    if (c.new_size >= at_cut + UNIT_READ_BLOCK) {
        EXPECT_EQ(at, c.new_size);
    } else {
        EXPECT_GE(at, at_cut);
        EXPECT_LE(at, at_cut + UNIT_READ_BLOCK);
    }
    DisconnectFromServer();
    fake_server_close(&server);
    unlink(path.c_str());
    EXPECT_TRUE(session_objects(session).empty());
    printf("fault figures: file cut %s: %u units, %llu bytes sent, then EndOfStream\n", c.what,
           units, (unsigned long long)at);
}

INSTANTIATE_TEST_SUITE_P(Cuts, ShrinkSession, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase> &info) {
                             return std::to_string(info.index);
                         });

} // namespace
