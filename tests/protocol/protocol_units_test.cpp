// The battery's pieces in process: its exit code from its cases, the
// samples built into it against the files in samples/, its units as the
// client cuts them, and its case table and names.
#include "check/model/check_exit.h"
#include "check/protocol/proto_case.h"
#include "check/protocol/proto_samples.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

} // namespace
