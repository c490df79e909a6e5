// The faulty test server as a plain zendral-check run sees it: without a
// break it answers every sample as zendral-server does, and a break that
// loses pictures of one kind fails that kind's sample and no other.
#include "tests/conformance/conformance_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The four samples, one stream of each kind the battery plays.
const char *const kSamples[] = {"testsrc2-320x180.264", "testsrc2-176x144.m1v",
                                "testsrc2-320x240.m2v", "testsrc2-352x288-tff.m2v"};

std::string sample(const char *name) {
    return std::string(ZENDRAL_SAMPLES_DIR) + "/" + name;
}

// The verdict word that starts the stream's line in the terminal output
// ("pass", "fail", ...), or "" when there is none.
std::string verdict_of(const std::string &out, const char *name) {
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        if (line.find(std::string(" ") + name + " ") != std::string::npos)
            return line.substr(0, line.find(' '));
        at = end + 1;
    }
    return "";
}

class FaultServerTest : public ConfFixture {
  protected:
    void TearDown() override {
        if (server.pid > 0) {
            EXPECT_EQ(conf_stop_server(server), 0) << test_read_file(dir + "/server.err");
        }
        ConfFixture::TearDown();
    }
    ConfResult run_samples() {
        std::vector<std::string> args;
        for (const char *name : kSamples)
            args.push_back(sample(name));
        return check(args);
    }
};

TEST_F(FaultServerTest, WithoutABreakEverySampleMatches) {
    ASSERT_TRUE(conf_start_server(server, {}, session, dir)) << test_read_file(dir + "/server.err");
    ConfResult r = run_samples();
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const char *name : kSamples)
        EXPECT_EQ(verdict_of(r.out, name), "pass") << name << "\n" << r.out;
}

TEST_F(FaultServerTest, BreakNamesAreListedAndAnUnknownOneIsRefused) {
    ConfResult list = conf_run({ZENDRAL_SERVER_BIN, "--break=list"}, session, dir, "list");
    EXPECT_EQ(list.code, 0);
    EXPECT_NE(list.out.find("\nanswer-twice "), std::string::npos) << list.out;
    ConfResult bad = conf_run({ZENDRAL_SERVER_BIN, "--break=no-such"}, session, dir, "bad");
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("unknown break no-such"), std::string::npos) << bad.err;
}

struct LoseCase {
    const char *name;   // --break=NAME
    const char *sample; // the one sample whose count it breaks
};

void PrintTo(const LoseCase &c, std::ostream *os) {
    *os << c.name;
}

class LoseTest : public FaultServerTest, public ::testing::WithParamInterface<LoseCase> {};

TEST_P(LoseTest, OnlyItsKindFails) {
    const LoseCase &c = GetParam();
    ASSERT_TRUE(conf_start_server(server, {std::string("--break=") + c.name}, session, dir))
        << test_read_file(dir + "/server.err");
    ConfResult r = run_samples();
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    for (const char *name : kSamples) {
        const bool broken = std::string(name) == c.sample;
        EXPECT_EQ(verdict_of(r.out, name), broken ? "fail" : "pass") << name << "\n" << r.out;
    }
}

// Both MPEG-2 samples are of one kind: the progressive and the interlaced
// break tell them apart by the picture's Interlaced word.
INSTANTIATE_TEST_SUITE_P(Kinds, LoseTest,
                         ::testing::Values(LoseCase{"lose-h264", "testsrc2-320x180.264"},
                                           LoseCase{"lose-mpeg1", "testsrc2-176x144.m1v"},
                                           LoseCase{"lose-mpeg2-progressive",
                                                    "testsrc2-320x240.m2v"},
                                           LoseCase{"lose-interlaced", "testsrc2-352x288-tff.m2v"}),
                         [](const ::testing::TestParamInfo<LoseCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

} // namespace
