// The logic that decides verdicts and exit codes, as pure functions fed
// with results: the exit codes' precedence, a stream's code from its
// verdict, what a gate may let through, the gates over stream outcomes x
// listed or not x --regressions-only x the saved run, the run's code after
// --compare-run, what --compare-run counts as a change, and a stream's
// pictures against their expectation (the tail that is missing too).
// tools/mutate.sh runs these against small edits of that logic; each edit
// must make a case here fail.
#include "tests/check/check_test_files.h"

#include "check/gate/check_gate.h"
#include "check/model/check_compare.h"
#include "check/model/check_precedence.h"
#include "check/stored/check_save.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const int kOk = CHECK_EXIT_OK, kFault = CHECK_EXIT_FAULT, kUsage = CHECK_EXIT_USAGE,
          kNoServer = CHECK_EXIT_NO_SERVER, kTimeout = CHECK_EXIT_TIMEOUT,
          kDisturbed = CHECK_EXIT_DISTURBED, kBroken = CHECK_EXIT_BROKEN,
          kUnchecked = CHECK_EXIT_UNCHECKED, kInternal = CHECK_EXIT_INTERNAL,
          kInterrupted = CHECK_EXIT_INTERRUPTED;

// The order the manual's exit-code table states, the winner first.
const int kPrecedence[] = {kInterrupted, kInternal, kUsage, kBroken,    kNoServer,
                           kDisturbed,   kTimeout,  kFault, kUnchecked, kOk};

TEST(ExitPrecedence, EveryPairWinsAsDocumented) {
    ASSERT_EQ(sizeof kPrecedence / sizeof kPrecedence[0], (size_t)CHECK_EXIT_RANK_COUNT);
    for (uint32_t i = 0; i < CHECK_EXIT_RANK_COUNT; i++) {
        EXPECT_EQ(CheckExitPrecedence[i].code, kPrecedence[i]) << "row " << i;
        EXPECT_EQ(check_exit_rank(kPrecedence[i]), i) << kPrecedence[i];
        EXPECT_NE(CheckExitPrecedence[i].what[0], '\0');
    }
    // Each pair, both ways round: the one higher in the list wins.
    for (uint32_t i = 0; i < CHECK_EXIT_RANK_COUNT; i++)
        for (uint32_t j = 0; j < CHECK_EXIT_RANK_COUNT; j++) {
            const int want = kPrecedence[i < j ? i : j];
            EXPECT_EQ(check_worse(kPrecedence[i], kPrecedence[j]), want)
                << kPrecedence[i] << " and " << kPrecedence[j];
        }
}

TEST(ExitPrecedence, CasesThatMatter) {
    const struct {
        const char *why;
        std::vector<int> codes;
        int want;
    } rows[] = {
        {"a report not written beside a failed stream", {kFault, kUsage}, kUsage},
        {"a report not written beside a broken link", {kBroken, kUsage}, kUsage},
        {"a time-out over a failure", {kFault, kTimeout, kFault}, kTimeout},
        {"a failure over nothing checked", {kUnchecked, kFault}, kFault},
        {"nothing checked over a pass", {kOk, kUnchecked, kOk}, kUnchecked},
        {"all passed", {kOk, kOk, kOk}, kOk},
        {"our own fault over the server's", {kBroken, kInternal, kTimeout}, kInternal},
        // A code no table row has is taken for our own fault, never a pass.
        {"a code of nowhere", {kOk, 139}, kInternal},
        {"a negative code", {-1, kFault}, kInternal},
        {"a code of nowhere under an interrupt", {139, kInterrupted}, kInterrupted},
    };
    for (const auto &row : rows) {
        int code = CHECK_EXIT_OK;
        for (int c : row.codes)
            code = check_worse(code, c);
        EXPECT_EQ(code, row.want) << row.why;
        int backwards = CHECK_EXIT_OK;
        for (size_t k = row.codes.size(); k-- > 0;)
            backwards = check_worse(row.codes[k], backwards);
        EXPECT_EQ(backwards, row.want) << row.why << " (the other way round)";
    }
}

// A file the run could not write while it went on (a --png picture) gives
// 2 over what the streams gave, whichever stream it was and however many
// there were; the run's own end (an interrupt, our own fault) still wins.
TEST(ExitPrecedence, AFileNotWrittenOutranksTheStreams) {
    const struct {
        const char *why;
        int code;                        // the run's code from its streams and gates
        std::vector<uint32_t> unwritten; // per stream
        int want;
    } rows[] = {
        {"every file written", kOk, {0, 0}, kOk},
        {"every file written, a stream failed", kFault, {0, 0, 0}, kFault},
        {"every file written, nothing checked", kUnchecked, {0}, kUnchecked},
        {"no stream", kUnchecked, {}, kUnchecked},
        {"one picture of a passed stream", kOk, {1}, kUsage},
        {"one picture beside a failed stream", kFault, {0, 1}, kUsage},
        {"the first stream's, not the last's", kOk, {1, 0, 0}, kUsage},
        {"the middle stream's", kFault, {0, 2, 0}, kUsage},
        {"beside a time-out", kTimeout, {1}, kUsage},
        {"beside a broken link", kBroken, {0, 1}, kUsage},
        {"beside nothing checked", kUnchecked, {1}, kUsage},
        // Counts that add up past 32 bits must not wrap to "all written".
        {"counts that wrap a 32-bit sum", kOk, {0xffffffffu, 1}, kUsage},
        {"under our own fault", kInternal, {1}, kInternal},
        {"under an interrupt", kInterrupted, {3}, kInterrupted},
    };
    for (const auto &row : rows) {
        CheckStreamResult *streams = check_streams_new((uint32_t)row.unwritten.size());
        ASSERT_NE(streams, nullptr);
        for (size_t i = 0; i < row.unwritten.size(); i++)
            streams[i].unwritten = row.unwritten[i];
        CheckRunResult run = CheckRunResult();
        run.stream_count = (uint32_t)row.unwritten.size();
        run.streams = streams;
        EXPECT_EQ(check_exit_with_unwritten(row.code, &run), row.want) << row.why;
        check_streams_free(streams);
    }
}

// A stream's code from its verdict: the stored code only says which error
// an error was.
TEST(ExitOfStream, VerdictDecidesStoredCodeOnlyNamesTheError) {
    const int stored[] = {kOk,     kFault,     kUsage,    kNoServer, kTimeout, kDisturbed,
                          kBroken, kUnchecked, kInternal, 99,        -1};
    const struct {
        CheckVerdict verdict;
        // The code for each stored code above.
        int want[11];
    } rows[] = {
        {CHECK_VERDICT_PASS, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {CHECK_VERDICT_SKIP, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {CHECK_VERDICT_UNCHECKED, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {CHECK_VERDICT_FAIL, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {CHECK_VERDICT_TIMEOUT, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
        {CHECK_VERDICT_ERROR, {1, 1, 1, 3, 4, 5, 6, 1, 8, 1, 1}},
    };
    for (const auto &row : rows)
        for (size_t k = 0; k < sizeof stored / sizeof stored[0]; k++)
            EXPECT_EQ(check_exit_of_stream(row.verdict, stored[k]), row.want[k])
                << check_verdict_name(row.verdict) << " stored with " << stored[k];
}

// What a gate may let through: only a stream that ran and failed on its
// own.
TEST(GateMayPass, OnlyOwnFailures) {
    const struct {
        CheckVerdict verdict;
        int code;
        const char *reason;
        int want;
    } rows[] = {
        {CHECK_VERDICT_FAIL, kFault, "", 1},
        {CHECK_VERDICT_ERROR, kFault, "no picture came for the whole stream", 1},
        {CHECK_VERDICT_ERROR, kFault, "not run: the link to the server broke", 0},
        {CHECK_VERDICT_ERROR, kFault, "not run: no file given to --merge holds it", 0},
        // "not run" only at the start: a reason that quotes it is the stream's own.
        {CHECK_VERDICT_ERROR, kFault, "input x: not run: y", 1},
        {CHECK_VERDICT_FAIL, kFault, "not run: z", 1},
        {CHECK_VERDICT_ERROR, kBroken, "the server has gone", 0},
        {CHECK_VERDICT_ERROR, kDisturbed, "another client", 0},
        {CHECK_VERDICT_ERROR, kNoServer, "not run: no server in session", 0},
        {CHECK_VERDICT_ERROR, kInternal, "the worker crashed", 0},
        {CHECK_VERDICT_TIMEOUT, kTimeout, "time-out", 0},
        {CHECK_VERDICT_TIMEOUT, kFault, "time-out", 0},
        {CHECK_VERDICT_PASS, kOk, "", 0},
        {CHECK_VERDICT_PASS, kFault, "", 0},
        {CHECK_VERDICT_SKIP, kOk, "", 0},
        {CHECK_VERDICT_UNCHECKED, kOk, "", 0},
        {CHECK_VERDICT_FAIL, kTimeout, "", 0},
    };
    for (const auto &row : rows) {
        CheckStreamResult r = CheckStreamResult();
        r.verdict = row.verdict;
        check_set_text(&r.reason, "%s", row.reason);
        EXPECT_EQ(check_gate_may_pass(&r, row.code), row.want)
            << check_verdict_name(row.verdict) << " " << row.code << " " << row.reason;
    }
}

// ---- the gates ------------------------------------------------------------

// Pictures as one hex digit of their NV12 hash each; a '+' after one
// makes that picture a byte longer (same hash, another size).
std::vector<CheckPicture> pictures_of(const std::string &hashes) {
    std::vector<CheckPicture> out;
    for (char c : hashes) {
        if (c == '+') {
            out.back().nv12_size++;
            continue;
        }
        CheckPicture p;
        memset(&p, 0, sizeof p);
        p.width = 64; // as the saved runs' picture lines have it
        p.height = 48;
        p.pitch = 64;
        p.nv12_size = 4608;
        snprintf(p.nv12_md5, sizeof p.nv12_md5, "%s", std::string(32, c).c_str());
        out.push_back(p);
    }
    return out;
}

// A saved run of streams, each "name verdict hashes" (pictures_of).
struct SavedFile {
    CheckSavedRun saved;
    explicit SavedFile(const std::vector<std::string> &rows) {
        std::string text = "zendral-check results 2\nrun 0 s\n";
        for (const std::string &row : rows) {
            char name[64], verdict[16], hashes[64] = "";
            sscanf(row.c_str(), "%63s %15s %63s", name, verdict, hashes);
            const std::vector<CheckPicture> pictures = pictures_of(hashes);
            text += "stream 0 " + std::string(verdict) + " " + std::to_string(pictures.size()) +
                    " " + name + "\n";
            for (size_t j = 0; j < pictures.size(); j++)
                text += std::to_string(j) + " 64 48 64 0 " + std::to_string(pictures[j].nv12_size) +
                        " " + pictures[j].nv12_md5 + " -\n";
        }
        const std::string path = check_test_file("gate-saved.txt");
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        char why[512];
        EXPECT_EQ(check_save_read(path.c_str(), &saved, why, sizeof why), 0) << why;
        remove(path.c_str());
    }
    ~SavedFile() {
        check_save_free(&saved);
    }
};

// Gates loaded from a list file with `text`.
struct Gates {
    CheckGates g;
    CheckGateAsk o;
    int loaded = -1;
    char why[512] = "";
    Gates(const std::string &text, int regressions_only) {
        memset(&o, 0, sizeof o);
        const std::string path = check_test_file("gate-known.txt");
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        o.known_failures_path = "known.txt";
        o.regressions_only = regressions_only;
        o.compare_run_path = "base.txt";
        CheckGateAsk load = o;
        load.known_failures_path = path.c_str();
        loaded = check_gates_load(&load, &g, why, sizeof why);
        remove(path.c_str());
    }
    ~Gates() {
        check_gates_free(&g);
    }
};

// A stream result named `name` with `verdict` and its pictures
// (pictures_of).
struct Stream {
    CheckStreamResult r = CheckStreamResult();
    std::vector<CheckPicture> pictures;
    Stream(const char *name, CheckVerdict verdict, const std::string &hashes,
           const char *reason = "") {
        check_set_text(&r.name, "%s", name);
        check_set_text(&r.reason, "%s", reason);
        r.verdict = verdict;
        r.first_diff = -1;
        pictures = pictures_of(hashes);
        r.picture_count = (uint32_t)pictures.size();
        r.pictures = pictures.empty() ? nullptr : pictures.data();
    }
};

// An expectation listing pictures (pictures_of; "" for none).
struct Expect {
    CheckExpect e;
    std::vector<CheckRef> refs;
    explicit Expect(const std::string &hashes) {
        memset(&e, 0, sizeof e);
        e.source = hashes.empty() ? "none" : "framemd5";
        for (const CheckPicture &p : pictures_of(hashes)) {
            CheckRef ref;
            ref.size = p.nv12_size;
            memcpy(ref.md5, p.nv12_md5, sizeof ref.md5);
            refs.push_back(ref);
        }
        e.count = (uint32_t)refs.size();
        e.refs = refs.empty() ? nullptr : refs.data();
    }
};

const CheckVerdict P = CHECK_VERDICT_PASS, F = CHECK_VERDICT_FAIL, E = CHECK_VERDICT_ERROR,
                   T = CHECK_VERDICT_TIMEOUT, U = CHECK_VERDICT_UNCHECKED;
const CheckGate NONE = CHECK_GATE_NONE, KNOWN = CHECK_GATE_KNOWN_FAILURE,
                NOW = CHECK_GATE_NOW_PASSING, SAME = CHECK_GATE_AS_BEFORE,
                WORSE = CHECK_GATE_REGRESSION;

// Stream outcome x listed or not x --regressions-only x what the saved
// run had: the gate and the code the stream adds to the run.
TEST(GateLogic, StreamOutcomeByGate) {
    // The saved run: "a" failed with pictures 1 2 (expected 1 3), "b"
    // passed, "c" erred and "t" timed out without a picture, "u" was not
    // checked.
    SavedFile base({"a fail 12", "b pass 13", "c error", "t timeout", "u unchecked 1"});
    const struct Row {
        const char *why;
        const char *name;
        CheckVerdict verdict;
        int code;
        const char *pictures, *expected;
        int listed, regressions_only;
        CheckGate gate;
        int want;
        const char *reason = "";
    } rows[] = {
        // --known-failures alone.
        {"listed fail", "a", F, kFault, "12", "13", 1, 0, KNOWN, kOk},
        {"unlisted fail", "a", F, kFault, "12", "13", 0, 0, NONE, kFault},
        {"listed own error", "c", E, kFault, "", "", 1, 0, KNOWN, kOk},
        {"listed broken link", "c", E, kBroken, "", "", 1, 0, NONE, kBroken},
        {"listed other client", "c", E, kDisturbed, "", "", 1, 0, NONE, kDisturbed},
        {"listed no server", "c", E, kNoServer, "", "", 1, 0, NONE, kNoServer},
        {"listed time-out", "t", T, kTimeout, "", "", 1, 0, NONE, kTimeout},
        {"listed, never ran", "c", E, kFault, "", "", 1, 0, NONE, kFault, "not run: --fail-fast"},
        {"listed pass", "b", P, kOk, "13", "13", 1, 0, NOW, kOk},
        {"listed not checked", "u", U, kOk, "1", "", 1, 0, NONE, kOk},
        // --regressions-only, unlisted.
        {"fail as before", "a", F, kFault, "12", "13", 0, 1, SAME, kOk},
        {"fail, still wrong pictures changed", "a", F, kFault, "14", "13", 0, 1, SAME, kOk},
        {"fail, a right picture went wrong", "a", F, kFault, "22", "13", 0, 1, WORSE, kFault},
        {"fail, a right picture went missing", "a", F, kFault, "", "13", 0, 1, WORSE, kFault},
        {"fail, a right picture changed size", "a", F, kFault, "1+2", "13", 0, 1, WORSE, kFault},
        {"fail, now right in hash and size", "a", F, kFault, "13", "13", 0, 1, SAME, kOk},
        {"fail, no expectation, a picture changed", "a", F, kFault, "14", "", 0, 1, WORSE, kFault},
        {"fail, no expectation, one more", "a", F, kFault, "123", "", 0, 1, WORSE, kFault},
        {"fail, no expectation, the same", "a", F, kFault, "12", "", 0, 1, SAME, kOk},
        {"fail, no expectation, a size changed", "a", F, kFault, "12+", "", 0, 1, WORSE, kFault},
        {"pass, then fail", "b", F, kFault, "12", "13", 0, 1, WORSE, kFault},
        {"pass as before", "b", P, kOk, "13", "13", 0, 1, NONE, kOk},
        // Not checked is no verdict to compare: never a regression.
        {"pass, then not checked", "b", U, kOk, "14", "", 0, 1, NONE, kOk},
        {"fail, then not checked", "a", U, kOk, "", "", 0, 1, NONE, kOk},
        {"pass, no expectation, a picture changed", "b", P, kOk, "14", "", 0, 1, WORSE, kOk},
        {"fail, then error", "a", E, kFault, "", "13", 0, 1, WORSE, kFault},
        {"fail, then time-out", "a", T, kTimeout, "", "13", 0, 1, WORSE, kTimeout},
        {"error, then fail", "c", F, kFault, "1", "", 0, 1, SAME, kOk},
        {"error as before", "c", E, kFault, "", "", 0, 1, SAME, kOk},
        {"error, then pass", "c", P, kOk, "1", "", 0, 1, NONE, kOk},
        {"broken link as before", "c", E, kBroken, "", "", 0, 1, NONE, kBroken},
        {"time-out as before", "t", T, kTimeout, "", "", 0, 1, NONE, kTimeout},
        {"never ran, erred before", "c", E, kFault, "", "", 0, 1, NONE, kFault, "not run: x"},
        {"not checked, then fail", "u", F, kFault, "1", "", 0, 1, WORSE, kFault},
        {"a new stream that fails", "n", F, kFault, "1", "", 0, 1, WORSE, kFault},
        {"a new stream that errs", "n", E, kFault, "", "", 0, 1, WORSE, kFault},
        {"a new stream that passes", "n", P, kOk, "1", "", 0, 1, NONE, kOk},
        {"a new stream not checked", "n", U, kOk, "1", "", 0, 1, NONE, kOk},
        // Both: the list decides first.
        {"listed, got worse", "b", F, kFault, "12", "13", 1, 1, KNOWN, kOk},
        {"listed time-out, got worse", "a", T, kTimeout, "", "13", 1, 1, WORSE, kTimeout},
        {"listed pass", "b", P, kOk, "13", "13", 1, 1, NOW, kOk},
    };
    for (const Row &row : rows) {
        Gates gates(row.listed ? std::string(row.name) + "\n" : "other\n", row.regressions_only);
        ASSERT_EQ(gates.loaded, 0) << gates.why;
        Stream now(row.name, row.verdict, row.pictures, row.reason);
        Expect e(row.expected);
        const int code = check_gates_stream(&gates.g, &base.saved, &e.e, &now.r, row.code);
        EXPECT_EQ(now.r.gate, row.gate) << row.why << ": " << check_gate_label(now.r.gate);
        EXPECT_EQ(code, row.want) << row.why;
        EXPECT_EQ(gates.g.regressions, row.gate == WORSE ? 1u : 0u) << row.why;
        EXPECT_EQ(gates.g.now_passing, row.gate == NOW ? 1u : 0u) << row.why;
    }
}

// Several streams through one set of gates, and the run's code after
// --compare-run: without --regressions-only any change fails the run,
// with it only a regression does.
TEST(GateLogic, SeveralStreamsAndTheRunsCode) {
    SavedFile base({"a fail 12", "b pass 13"});
    Gates only("a\n", 1);
    ASSERT_EQ(only.loaded, 0) << only.why;
    Expect e("13");
    Stream a("a", F, "12"), b("b", F, "12"), c("c", P, "1");
    int code = kOk;
    code = check_worse(code, check_gates_stream(&only.g, &base.saved, &e.e, &a.r, kFault));
    EXPECT_EQ(code, kOk);
    code = check_worse(code, check_gates_stream(&only.g, &base.saved, &e.e, &b.r, kFault));
    EXPECT_EQ(code, kFault);
    code = check_worse(code, check_gates_stream(&only.g, &base.saved, &e.e, &c.r, kOk));
    EXPECT_EQ(only.g.regressions, 1u);
    EXPECT_EQ(check_gates_run_code(&only.g, code, 2), kFault);

    const struct {
        int regressions_only;
        uint32_t regressions, changed;
        int code, want;
    } rows[] = {
        {0, 0, 0, kOk, kOk},
        {0, 0, 1, kOk, kFault},
        {0, 0, 3, kUsage, kUsage},
        {0, 0, 1, kTimeout, kTimeout},
        {1, 0, 5, kOk, kOk},
        {1, 1, 0, kOk, kFault},
        {1, 2, 2, kOk, kFault},
        {1, 1, 1, kBroken, kBroken},
        {1, 0, 0, kUnchecked, kUnchecked},
    };
    for (const auto &row : rows) {
        Gates g("", row.regressions_only);
        g.g.regressions = row.regressions;
        EXPECT_EQ(check_gates_run_code(&g.g, row.code, row.changed), row.want)
            << row.regressions_only << " " << row.regressions << " " << row.changed << " "
            << row.code;
    }
}

// The list file: names match exactly, spaces at both ends and CRLF line
// ends cut off, comments and blank lines left out, a name listed twice
// counted once; what it may not hold is refused with its line.
TEST(GateLogic, ListedNamesMatchExactly) {
    Gates gates("# comment\n\n  spaced\t\r\nexact\nExact\nexact\ntrail \n#not-a-name\n"
                "in # side\nlast",
                0);
    ASSERT_EQ(gates.loaded, 0) << gates.why;
    EXPECT_EQ(gates.g.known_count, 6u);
    const struct {
        const char *name;
        int listed;
    } rows[] = {{"spaced", 1},    {"exact", 1},      {"Exact", 1},       {"trail", 1},
                {"in # side", 1}, {"last", 1},       {"EXACT", 0},       {"exac", 0},
                {"exact ", 0},    {" spaced", 0},    {"comment", 0},     {"# comment", 0},
                {"", 0},          {"not-a-name", 0}, {"#not-a-name", 0}, {"lastx", 0}};
    for (const auto &row : rows)
        EXPECT_EQ(check_gates_find(&gates.g, row.name) >= 0, row.listed) << row.name;

    const struct {
        std::string text, message;
    } bad[] = {{std::string("a\0b\n", 4), "line 1: a NUL byte"},
               {std::string(16 * 1024 * 1024 + 1, '\n'), "longer than 16777216 bytes"}};
    for (const auto &b : bad) {
        Gates g(b.text, 0);
        EXPECT_EQ(g.loaded, -1) << b.message;
        EXPECT_NE(strstr(g.why, b.message.c_str()), nullptr) << g.why;
    }
    // A name is held whole: a long one is listed, and only at its full length.
    const std::string long_name(3000, 'x');
    Gates longest("ok\n" + long_name + "\n", 0);
    EXPECT_EQ(longest.loaded, 0) << longest.why;
    EXPECT_GE(check_gates_find(&longest.g, long_name.c_str()), 0);
    EXPECT_LT(check_gates_find(&longest.g, long_name.substr(0, 255).c_str()), 0);
}

// What a run printed, through a scratch file.
std::string printed(const std::function<void(FILE *)> &print) {
    const std::string path = check_test_file("gate-end.txt");
    FILE *f = fopen(path.c_str(), "wb");
    print(f);
    fclose(f);
    std::string text = test_read_file(path);
    remove(path.c_str());
    return text;
}

// The end of the run: one line for the names that did not run, with how
// many each selection left out, the names no stream has (ten at most),
// and the streams that now pass.
TEST(GateLogic, NamesTheRunLacksInOneLine) {
    std::string list;
    for (int i = 0; i < 14; i++)
        list += "v" + std::to_string(i) + "\n";
    Gates gates(list, 0);
    ASSERT_EQ(gates.loaded, 0) << gates.why;
    Stream ran("v0", P, "1"), skipped("v1", CHECK_VERDICT_SKIP, "");
    Expect none("");
    check_gates_stream(&gates.g, nullptr, &none.e, &ran.r, kOk);
    check_gates_skipped(&gates.g, &skipped.r);
    const char *left_out[] = {"v2", "v3", "v4", "other", "v5"};
    check_gates_left_out(&gates.g, left_out, 5, 3);
    const std::string out = printed([&](FILE *f) { check_gates_end(&gates.g, &gates.o, f, "# "); });
    EXPECT_NE(out.find("# 1 stream listed in known.txt now passes: take it off the list\n"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("# 13 of 14 names listed in known.txt did not run: 3 left out by --vector, 1 "
                 "skipped (--skip-vector, or not checkable here), 1 left to other shards "
                 "by --shard, 8 the name of no stream of the run\n"),
        std::string::npos)
        << out;
    // v6 .. v13: the first ten would be named, here all eight.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 8) << out;
    EXPECT_NE(out.find("known failure v13 (listed in known.txt): no stream"), std::string::npos);
    EXPECT_EQ(out.find("known failure v5 "), std::string::npos) << out;

    // Many names no stream has: ten named, the rest counted.
    std::string many;
    for (int i = 0; i < 25; i++)
        many += "w" + std::to_string(i) + "\n";
    Gates lots(many, 0);
    const std::string end = printed([&](FILE *f) { check_gates_end(&lots.g, &lots.o, f, ""); });
    EXPECT_EQ(std::count(end.begin(), end.end(), '\n'), 1 + 10 + 1) << end;
    EXPECT_NE(end.find("... and 15 more names that no stream has\n"), std::string::npos) << end;

    // Every listed name ran: nothing to say.
    Gates all("v0\n", 0);
    Stream v0("v0", F, "1");
    check_gates_stream(&all.g, nullptr, &none.e, &v0.r, kFault);
    EXPECT_EQ(printed([&](FILE *f) { check_gates_end(&all.g, &all.o, f, ""); }), "");
}

// ---- a stream's pictures ----------------------------------------------------

TEST(Pictures, EachAgainstItsEntry) {
    const std::string a(32, 'a'), b(32, 'b');
    const struct {
        uint32_t listed, index, want_size;
        const char *want_md5;
        uint32_t size;
        const char *md5, *why;
    } rows[] = {
        {3, 0, 4608, a.c_str(), 4608, a.c_str(), nullptr},
        {3, 2, 4608, a.c_str(), 4608, a.c_str(), nullptr},
        {3, 1, 4608, a.c_str(), 4608, b.c_str(), "MD5 differs"},
        {3, 1, 4608, a.c_str(), 4609, a.c_str(), "size differs"},
        {3, 1, 4608, a.c_str(), 4609, b.c_str(), "size differs"},
        {3, 3, 0, "", 4608, a.c_str(), "a picture more than expected"},
        {3, 7, 0, "", 4608, a.c_str(), "a picture more than expected"},
        {0, 0, 0, "", 4608, a.c_str(), nullptr}, // nothing listed: nothing to hold it to
    };
    for (const auto &row : rows) {
        const char *why = check_picture_mismatch(row.listed, row.index, row.want_size, row.want_md5,
                                                 row.size, row.md5);
        EXPECT_STREQ(why, row.why) << row.listed << " " << row.index;
    }
}

// The count: a stream whose every picture was right but whose tail is
// missing fails; one stopped early on purpose does not.
TEST(Pictures, MissingTailFails) {
    const struct {
        int stopped;
        uint32_t listed, taken, mismatches;
        int short_run;
        CheckVerdict want;
    } rows[] = {
        {0, 40, 40, 0, 0, P}, {0, 40, 39, 0, 1, F}, {0, 40, 0, 0, 1, F},  {0, 40, 1, 0, 1, F},
        {0, 40, 41, 1, 0, F}, {0, 40, 40, 1, 0, F}, {0, 40, 39, 2, 1, F}, {1, 40, 3, 0, 0, P},
        {1, 40, 3, 1, 0, F},  {1, 40, 40, 0, 0, P}, {0, 0, 5, 0, 0, P},   {0, 1, 0, 0, 1, F},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(check_pictures_short(row.stopped, row.listed, row.taken), row.short_run)
            << row.stopped << " " << row.listed << " " << row.taken;
        EXPECT_EQ(check_pictures_verdict(row.stopped, row.listed, row.taken, row.mismatches),
                  row.want)
            << row.stopped << " " << row.listed << " " << row.taken << " " << row.mismatches;
    }
}

} // namespace

namespace {

// --compare-run's look at one stream: what counts as a change, and a
// passed stream with changes failing with its first changed picture.
TEST(CompareRun, WhatCountsAsAChange) {
    SavedFile base({"s pass 123", "f fail 123"});
    const struct {
        const char *why, *name;
        CheckVerdict verdict;
        const char *pictures;
        int width_of_second; // 0: as saved
        const char *bgr_of_third;
        int changed;
        CheckVerdict after;
        int64_t first;
    } rows[] = {
        {"the same", "s", P, "123", 0, "", 0, P, -1},
        {"a picture's hash", "s", P, "143", 0, "", 1, F, 1},
        {"a picture's size", "s", P, "12+3", 0, "", 1, F, 1},
        {"a picture's header", "s", P, "123", 66, "", 1, F, 1},
        {"a picture's bitmap", "s", P, "123", 0, "b", 1, F, 2},
        {"a picture fewer", "s", P, "12", 0, "", 1, F, 2},
        {"a picture more", "s", P, "1234", 0, "", 1, F, 3},
        {"only the verdict", "s", F, "123", 0, "", 1, F, -1},
        {"a failed stream's picture", "f", F, "133", 0, "", 1, F, -1},
        {"a stream the file lacks", "n", P, "123", 0, "", 0, P, -1},
    };
    for (const auto &row : rows) {
        Stream now(row.name, row.verdict, row.pictures);
        if (row.width_of_second)
            now.pictures[1].width = (uint32_t)row.width_of_second;
        if (row.bgr_of_third[0])
            snprintf(now.pictures[2].bgr_md5, 33, "%s", std::string(32, 'b').c_str());
        const std::string out = printed([&](FILE *f) {
            EXPECT_EQ(check_save_compare_stream("base.txt", &base.saved, &now.r, f, ""),
                      row.changed)
                << row.why;
        });
        EXPECT_EQ(now.r.verdict, row.after) << row.why << "\n" << out;
        if (row.after == F && row.verdict == P) {
            EXPECT_EQ(now.r.first_diff, row.first) << row.why << "\n" << out;
        }
        EXPECT_EQ(out.find("changed: ") != std::string::npos, row.changed == 1) << row.why << "\n"
                                                                                << out;
    }
}

} // namespace
