// The battery's pieces in process: its exit code from its cases, the
// samples built into it against the files in samples/, its units as the
// client cuts them, its case table and names, and its connection to a
// server that is still making its objects.
#include "check/model/check_exit.h"
#include "check/protocol/proto_case.h"
#include "check/protocol/proto_samples.h"
#include "platform/kernel.h"
#include "tests/support/read_file.h"
#include "wire/object_names.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace {

TEST(ProtocolExit, FromTheCases) {
    struct Row {
        int worst;
        uint32_t cases, decided, reached;
        int code;
    } rows[] = {
        {CHECK_EXIT_OK, 3, 3, 3, CHECK_EXIT_OK},
        {CHECK_EXIT_FAULT, 3, 3, 3, CHECK_EXIT_FAULT},
        // Every case not applicable: nothing was checked.
        {CHECK_EXIT_OK, 3, 0, 3, CHECK_EXIT_UNCHECKED},
        // A failure among not-applicable ones still fails.
        {CHECK_EXIT_FAULT, 3, 0, 3, CHECK_EXIT_FAULT},
        // No case found a server, whatever else was said.
        {CHECK_EXIT_NO_SERVER, 3, 0, 0, CHECK_EXIT_NO_SERVER},
        {CHECK_EXIT_FAULT, 2, 0, 0, CHECK_EXIT_NO_SERVER},
        // One case found it: its verdict counts.
        {CHECK_EXIT_NO_SERVER, 3, 1, 1, CHECK_EXIT_NO_SERVER},
        {CHECK_EXIT_OK, 0, 0, 0, CHECK_EXIT_UNCHECKED},
    };
    for (const Row &r : rows)
        EXPECT_EQ(proto_run_exit(r.worst, r.cases, r.decided, r.reached), r.code)
            << r.worst << " " << r.cases << " " << r.decided << " " << r.reached;
}

// What a decoder makes of each sample, as the .framemd5 beside it has it:
// the count of picture lines and the size in its header.
TEST(ProtocolSamples, MatchTheFilesInSamples) {
    for (uint32_t i = 0; i < PROTO_SAMPLE_COUNT; i++) {
        const ProtoSample *s = proto_sample(i);
        const std::string path = std::string(ZENDRAL_SAMPLES_DIR) + "/" + s->name;
        EXPECT_EQ(test_read_file(path), std::string((const char *)s->data, s->size)) << s->name;
        const std::string md5 = test_read_file(path + ".framemd5");
        uint32_t lines = 0;
        for (size_t at = 0; at < md5.size(); at = md5.find('\n', at) + 1) {
            lines += md5.compare(at, 2, "0,") == 0;
            if (md5.find('\n', at) == std::string::npos)
                break;
        }
        EXPECT_EQ(lines, s->pictures) << s->name;
        const std::string size = std::to_string(s->width) + "x" + std::to_string(s->height);
        EXPECT_NE(md5.find("#dimensions 0: " + size), std::string::npos) << s->name << md5;
        EXPECT_EQ(proto_sample_index(s), i);
    }
}

TEST(ProtocolSamples, UnitsAsTheClientCutsThem) {
    struct Row {
        std::string bytes;
        std::vector<std::string> units;
    } rows[] = {
        {std::string("\x00\x00\x01\xB3xy", 6), {std::string("\x00\x00\x01\xB3xy", 6)}},
        // Bytes before the first start code are not sent; the zero of a
        // four-byte start code belongs to the unit before it.
        {std::string("ab\x00\x00\x01\x09\x00\x00\x00\x01\x0A", 11),
         {std::string("\x00\x00\x01\x09\x00", 5), std::string("\x00\x00\x01\x0A", 4)}},
        {std::string("no code", 7), {}},
        {std::string(), {}},
    };
    for (const Row &row : rows) {
        ProtoUnits u;
        proto_units_begin(&u, (const uint8_t *)row.bytes.data(), (uint32_t)row.bytes.size());
        std::vector<std::string> got;
        const uint8_t *unit;
        uint32_t length;
        while (proto_units_next(&u, &unit, &length) == 0)
            got.push_back(std::string((const char *)unit, length));
        EXPECT_EQ(got, row.units);
        EXPECT_EQ(proto_units_count((const uint8_t *)row.bytes.data(), (uint32_t)row.bytes.size()),
                  row.units.size());
    }
}

// Ids are unique, "section/N", and a section word names every case of it
// and nothing else.
TEST(ProtocolTable, IdsAndNames) {
    std::set<std::string> ids;
    for (uint32_t i = 0; i < proto_case_count(); i++) {
        const ProtoCase *pc = proto_case_at(i);
        EXPECT_TRUE(ids.insert(pc->id).second) << pc->id;
        EXPECT_NE(std::string(pc->id).find('/'), std::string::npos) << pc->id;
        EXPECT_TRUE(proto_case_named(pc, pc->id));
        EXPECT_TRUE(proto_case_named(
            pc, std::string(pc->id).substr(0, std::string(pc->id).find('/')).c_str()));
    }
    EXPECT_EQ(proto_case_at(proto_case_count()), nullptr);
    const ProtoCase *reset2 = nullptr;
    for (uint32_t i = 0; i < proto_case_count(); i++)
        if (std::string(proto_case_at(i)->id) == "reset/2")
            reset2 = proto_case_at(i);
    ASSERT_NE(reset2, nullptr);
    for (const char *other : {"reset/20", "rese", "reset/", "session", "reset/2x"})
        EXPECT_FALSE(proto_case_named(reset2, other)) << other;
}

// A server that makes its objects while the battery looks for them (as the
// battery does every few ms while a server starts): the QorStopDecoding it
// makes auto-reset must be auto-reset whenever it finds the name taken, so
// that objects/2 sees the server's own mode and not the battery's.
TEST(ProtocolLink, ConnectNeverLendsItsModeToAStartingServer) {
    const std::string session = "zcpu" + std::to_string(getpid()) + "-link";
    ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK) << plat_last_error();
    int existed = 0;
    PlatBlock *block = plat_block_create(WIRE_NAME_SHARED_MEM, SHARED_BLOCK_SIZE, &existed);
    ASSERT_NE(block, nullptr) << plat_last_error();
    PlatHandle exec = plat_event_create(WIRE_NAME_EXEC, 0, 0, NULL);
    PlatHandle done = plat_event_create(WIRE_NAME_DONE, 0, 0, NULL);
    ASSERT_NE(exec, PLAT_NO_HANDLE);
    ASSERT_NE(done, PLAT_NO_HANDLE);

    std::atomic<bool> over(false);
    std::atomic<uint32_t> looks(0), at_stop(0);
    std::thread battery([&] {
        while (!over.load()) {
            ProtoLink link;
            char why[200];
            if (proto_connect(&link, why, sizeof why) == 0)
                proto_disconnect(&link);
            else
                at_stop += strcmp(why, "the server has not made the event QorStopDecoding") == 0;
            looks++;
        }
    });
    // Enough rounds for the battery's look to fall inside a making many
    // times over (it did within a few hundred before it stopped making).
    uint32_t lent = 0, failed = 0;
    for (int round = 0; round < 4000; round++) {
        PlatHandle stop = plat_event_create(WIRE_NAME_STOP_DECODING, 0, 0, &existed);
        failed += stop == PLAT_NO_HANDLE;
        lent += stop != PLAT_NO_HANDLE && existed && plat_event_is_manual(stop) == 1;
        plat_close(stop);
    }
    over = true;
    battery.join();
    EXPECT_EQ(failed, 0u) << plat_last_error();
    EXPECT_EQ(lent, 0u) << "rounds that got the battery's manual-reset event (of 4000; "
                        << looks.load() << " looks)";
    EXPECT_GT(at_stop.load(), 0u) << "the battery never looked for QorStopDecoding";
    plat_close(exec);
    plat_close(done);
    plat_block_close(block);
    plat_set_object_session(NULL);
}

} // namespace
