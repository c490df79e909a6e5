// zendral-check --protocol against the faulty servers: each break fails the
// case of the obligation it breaks, every case the table does not name
// passes, the exit code says so, and no server object is left behind.
#include "tests/conformance/conformance_procs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Longest battery run: every case with a late acknowledgement costs about
// 3.5 s per reset; in ms.
const int kRunLimitMs = 480000;

struct BreakCase {
    const char *name;  // --break=NAME; "" for the honest loop
    const char *fails; // the cases that must fail (or err), space-separated
    const char *also;  // cases that may come across the break too, or "*" for every one
    int exit_code;     // zendral-check's exit code
};

void PrintTo(const BreakCase &c, std::ostream *os) {
    *os << (c.name[0] ? c.name : "honest");
}

std::set<std::string> words(const char *text) {
    std::set<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.insert(w);
    return out;
}

// The value of attribute `name` in the tag that starts at `at`.
std::string attribute(const std::string &xml, size_t at, const std::string &name) {
    const size_t end = xml.find('>', at);
    const size_t found = xml.find(" " + name + "=\"", at);
    if (found == std::string::npos || found > end)
        return "";
    const size_t begin = found + name.size() + 3;
    return xml.substr(begin, xml.find('"', begin) - begin);
}

// Each testcase of a JUnit report and what it holds: "pass", "fail" (a
// <failure> or an <error>) or "n/a" (<skipped>).
std::map<std::string, std::string> junit_verdicts(const std::string &xml) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while ((at = xml.find("<testcase ", at)) != std::string::npos) {
        const std::string name = attribute(xml, at, "name");
        size_t end = xml.find("</testcase>", at);
        if (end == std::string::npos)
            end = xml.size();
        const std::string body = xml.substr(at, end - at);
        const char *v = "pass";
        if (body.find("<failure") != std::string::npos || body.find("<error") != std::string::npos)
            v = "fail";
        else if (body.find("<skipped") != std::string::npos)
            v = "n/a";
        out[name] = v;
        at = end;
    }
    return out;
}

// The terminal line of case `id` in a run's output, with what it saw.
std::string case_line(const std::string &out, const std::string &id) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + id + " ") != std::string::npos && line[0] != ' ')
            return line;
    return id + ": no line in the output";
}

// The battery's case ids, as --protocol --list prints them (the first word
// of each line that names one).
std::vector<std::string> battery_cases(const std::string &session, const std::string &dir) {
    ConfResult r =
        conf_run({ZENDRAL_CHECK_BIN, "--protocol", "--strict", "--list"}, session, dir, "list");
    std::vector<std::string> ids;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const std::string id = line.substr(0, line.find_first_of(" \t"));
        if (id.find('/') != std::string::npos)
            ids.push_back(id);
    }
    return ids;
}

// The objects of the object sessions that the zendral-check run of this
// pid made for its servers ("zcp<pid>-<n>"): none should be left. What is
// left is removed, so that a failed run leaves nothing on the machine.
std::vector<std::string> take_run_leftovers(pid_t run) {
    std::vector<std::string> ours;
    const std::string mark = ".zcp" + std::to_string(run) + "-";
    DIR *d = opendir("/dev/shm");
    if (!d)
        return ours;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("kobj.", 0) == 0 && name.find(mark) != std::string::npos)
            ours.push_back(name);
    }
    closedir(d);
    for (const std::string &name : ours)
        unlink(("/dev/shm/" + name).c_str());
    return ours;
}

class FaultTableTest : public ::testing::TestWithParam<BreakCase> {
  protected:
    void SetUp() override {
        dir = conf_make_dir();
        ASSERT_FALSE(dir.empty());
        session = conf_new_session();
    }
    void TearDown() override {
        EXPECT_TRUE(conf_session_leftovers(session).empty());
        conf_remove_dir(dir);
    }
    std::string dir, session;
};

TEST_P(FaultTableTest, FailsItsCasesAndPassesTheOthers) {
    const BreakCase &c = GetParam();
    const std::vector<std::string> ids = battery_cases(session, dir);
    ASSERT_FALSE(ids.empty()) << "zendral-check --protocol --list named no case";
    const std::set<std::string> fails = words(c.fails), also = words(c.also);
    for (const std::string &id : fails)
        ASSERT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << "no case " << id;

    std::string server_cmd = ZENDRAL_FAULT_SERVER_BIN;
    if (c.name[0])
        server_cmd += std::string(" --break=") + c.name;
    ConfProc run = conf_start({ZENDRAL_CHECK_BIN, "--protocol", "--strict", "--server-cmd",
                               server_cmd, "--junit", dir + "/run.xml"},
                              session, dir + "/run.out", dir + "/run.err");
    const pid_t run_pid = run.pid;
    const int code = conf_wait(run, kRunLimitMs);
    const std::string out = test_read_file(dir + "/run.out") + test_read_file(dir + "/run.err");
    const std::vector<std::string> left = take_run_leftovers(run_pid);
    EXPECT_TRUE(left.empty()) << left.size() << " server objects left behind, " << left[0];
    EXPECT_EQ(code, c.exit_code) << out;

    const std::map<std::string, std::string> got = junit_verdicts(test_read_file(dir + "/run.xml"));
    for (const std::string &id : ids) {
        const auto it = got.find(id);
        ASSERT_NE(it, got.end()) << id << " missing from the JUnit report\n" << out;
        if (fails.count(id)) {
            EXPECT_EQ(it->second, "fail") << case_line(out, id);
        } else if (!also.count(id) && !also.count("*")) {
            EXPECT_EQ(it->second, "pass") << case_line(out, id);
        }
    }
}

// Which cases each break must fail. A break shows in other cases too where
// they come across it (a picture lost is missed by every case that counts
// that sample's pictures, a late acknowledgement by every case that
// resets); those are listed in `also`, and a break that spoils every
// session has "*" there. Any case in neither list must pass.
const BreakCase kBreaks[] = {
    {"", "", "", 0},
    {"short-block", "objects/1", "*", 1},
    // The server's own wait takes the reset request: every reset of every
    // case may look acknowledged at once, or the next one lost.
    {"stop-auto-reset", "objects/2", "*", 1},
    {"available-manual-reset", "objects/2", "*", 1},
    {"unit-done-dropped", "done/1", "*", 1},
    // A second signal is seen as such only where the case listens for it
    // before its next command or request; elsewhere it is taken as the next
    // one's answer, which any case may then see go wrong.
    {"unit-done-twice", "done/1", "*", 1},
    {"end-done-dropped", "done/2", "*", 1},
    {"end-done-twice", "done/2", "*", 1},
    // Every stream's end is answered before its last pictures: whichever
    // case ends a stream may see them come out late, in its next session, or
    // find no QorDone held back at the end (done/3 not applicable).
    {"end-done-early", "end/1", "*", 1},
    // The QorDone held at reset/2's and reset/4's reset in the middle of
    // decoding goes out 20 ms after the acknowledgement, in the session they
    // begin next: it merges with the answer of the unit then on its way
    // unless the case took that answer first (more often on a loaded
    // machine), and then stands set before the next unit.
    {"held-done-after-ack", "done/3", "reset/2 reset/4 session/2 request/3", 1},
    {"held-done-never", "done/3", "", 1},
    {"ack-late", "reset/1", "*", 1},
    {"ack-late-mid-decode", "reset/2",
     "done/3 reset/3 reset/4 session/2 session/6 request/1 request/3 unit/1 unit/2", 1},
    {"ack-late-held", "reset/3", "done/3 reset/2 reset/4 session/2 session/6 request/3", 1},
    {"ack-slow", "reset/4", "", 1},
    {"stale-after-reset-stream", "session/1",
     "picture/1 session/2 session/5 session/6 session/7 unit/2", 1},
    {"stale-after-stop", "session/2", "reset/3 session/1 unit/2", 1},
    {"empty-session-unanswered", "session/3", "", 1},
    {"dead-request-answered", "session/4", "", 1},
    // The killed client of session/6 may leave an answer untaken too.
    {"answer-not-withdrawn", "session/5", "session/6", 1},
    {"killed-client-stalls", "session/6", "session/1 session/4 session/5", 1},
    // session/7 sees it only where the request it leaves reaches the server
    // before the next ResetStream; the stopped session of session/2 always.
    {"left-request-dropped", "session/2", "session/7 picture/1 session/5 request/3 unit/2", 1},
    {"answer-twice", "request/1", "*", 1},
    // Every session's first picture goes out unasked: any case that has no
    // request out at that moment sees it.
    {"answer-unasked", "request/2", "*", 1},
    {"fields-after-answer", "request/3", "", 1},
    {"header-too-wide", "picture/1", "*", 1},
    {"unit-full-crash", "unit/1", "", 1},
    {"unit-long-overread", "unit/2", "", 1},
    // Most cases play the progressive MPEG-2 sample, a few the MPEG-1 one:
    // a lost picture shows wherever its kind is counted.
    {"lose-h264", "stream/1", "", 1},
    {"lose-mpeg1", "stream/2", "session/1 session/2", 1},
    {"lose-mpeg2-progressive", "stream/3",
     "reset/1 session/3 session/4 session/5 session/6 session/7 end/1 unit/1 unit/2", 1},
    {"lose-interlaced", "stream/4", "", 1},
};

INSTANTIATE_TEST_SUITE_P(Breaks, FaultTableTest, ::testing::ValuesIn(kBreaks),
                         [](const ::testing::TestParamInfo<BreakCase> &info) {
                             std::string name = info.param.name[0] ? info.param.name : "honest";
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

} // namespace
