// zendral-check against a suite file someone else wrote: vector names that
// try to leave --png-dir, rewrite the terminal, or hide from --compare-run.
#include "tests/check/check_proc_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace {

// The vector names, as JSON strings and as zendral-check takes them.
struct HostileName {
    const char *json, *name;
};

// A suite of MPEG-2 vectors with these names, every input beside the file.
std::string hostile_suite(const std::string &dir, const std::vector<HostileName> &names) {
    write_file(dir + "/v.m2v", test_read_file(sample_path("testsrc2-320x240.m2v")));
    std::string vectors;
    for (const HostileName &n : names)
        vectors += std::string(vectors.empty() ? "" : ",\n") + "{\"name\": \"" + n.json +
                   "\", \"input_file\": \"v.m2v\", \"output_format\": \"yuv420p\", "
                   "\"result\": \"" +
                   std::string(32, '0') + "\"}";
    write_file(dir + "/hostile.json",
               "{\"name\": \"hostile\", \"codec\": \"MPEG2_VIDEO\", \"test_vectors\": [\n" +
                   vectors + "]}\n");
    return dir + "/hostile.json";
}

// No byte that moves a terminal's cursor or starts an escape sequence.
void expect_no_controls(const std::string &text, const char *what) {
    for (unsigned char c : text)
        if (c != '\n' && (c < 0x20 || c == 0x7F)) {
            ADD_FAILURE() << what << " holds byte " << (int)c << ":\n" << text;
            return;
        }
}

} // namespace

// --png with several vectors names its files after them: a name with
// separators and ".." still lands in --png-dir, and the run's output shows
// control characters escaped ("\r", "\e") instead of sending them.
TEST_F(CheckTest, HostileVectorNamesInPathsAndOutput) {
    const std::string away = dir + "/away";
    mkdir(away.c_str(), 0700);
    mkdir((dir + "/png").c_str(), 0700);
    // ../../<dir>/away/ESCAPED from dir/png/ as --png-dir
    const std::string escape = "../../" + dir.substr(dir.rfind('/') + 1) + "/away/ESCAPED";
    const std::string suite =
        hostile_suite(dir, {{escape.c_str(), escape.c_str()},
                            {"x\\r\\u001b[32mpass looks-fine", "x\r\x1b[32mpass looks-fine"},
                            {"\\u001b]0;owned\\u0007", "\x1b]0;owned\x07"}});
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    ConfResult run = check({"--fluster-suite", suite, "--stop-after", "2", "--idle-timeout", "2000",
                            "--png", "0", "--png-dir", dir + "/png"});
    EXPECT_NE(run.out.find("summary: 3 streams"), std::string::npos) << run.out << run.err;
    struct stat st;
    EXPECT_NE(stat((away + "/ESCAPED-picture-000000.png").c_str(), &st), 0) << "escaped --png-dir";
    size_t pngs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir + "/png"))
        pngs += entry.path().extension() == ".png";
    EXPECT_EQ(pngs, 3u) << run.out << run.err;
    expect_no_controls(run.out, "stdout");
    expect_no_controls(run.err, "stderr");
    EXPECT_NE(run.out.find("x\\r\\e[32mpass looks-fine"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\\e]0;owned\\x07"), std::string::npos) << run.out;
}

// Names the first form of --save lost (a line break, a CR, a leading
// space) are stored so that they come back: a later run against a server
// that draws other pictures names every one of them as changed; a vector
// gone from the suite since is a change too, and fails the run.
TEST_F(CheckTest, CompareRunSeesEveryNameAndGoneStreams) {
    const std::vector<HostileName> names = {
        {"line\\nbreak", "line\nbreak"}, {" lead", " lead"}, {"cr\\r", "cr\r"}, {"plain", "plain"}};
    const std::string suite = hostile_suite(dir, names);
    const std::string saved = dir + "/run.txt";
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    ConfResult save = check(
        {"--fluster-suite", suite, "--stop-after", "3", "--idle-timeout", "2000", "--save", saved});
    ASSERT_NE(save.out.find("summary: 4 streams"), std::string::npos) << save.out << save.err;
    ConfResult same = check({"--fluster-suite", suite, "--stop-after", "3", "--idle-timeout",
                             "2000", "--compare-run", saved});
    EXPECT_NE(same.out.find("no change since"), std::string::npos) << same.out;
    ASSERT_EQ(conf_stop_server(server), 0);

    start_server({"--backend", "synth", "--width", "64", "--height", "50"});
    ConfResult other = check({"--fluster-suite", suite, "--stop-after", "3", "--idle-timeout",
                              "2000", "--compare-run", saved});
    EXPECT_EQ(other.code, 1) << other.out << other.err;
    for (const char *shown : {"line\\nbreak", " lead", "cr\\r", "plain"})
        EXPECT_NE(other.out.find(std::string("changed: ") + shown + ": picture 0"),
                  std::string::npos)
            << shown << "\n"
            << other.out;
    EXPECT_NE(other.out.find("4 streams changed since"), std::string::npos) << other.out;

    // The same pictures, one vector fewer: "gone", and the run fails.
    ASSERT_EQ(conf_stop_server(server), 0);
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    const std::string fewer = hostile_suite(dir, {names[0], names[1], names[3]});
    ConfResult gone = check({"--fluster-suite", fewer, "--stop-after", "3", "--idle-timeout",
                             "2000", "--compare-run", saved});
    EXPECT_EQ(gone.code, 1) << gone.out << gone.err;
    EXPECT_NE(gone.out.find("gone: cr\\r of "), std::string::npos) << gone.out;
    EXPECT_NE(gone.out.find("1 stream changed since"), std::string::npos) << gone.out;
}

// A small file of a million "stream" lines is refused at once with one
// line that gives the bound, before any server is looked for (exit 2, not
// 3 for the missing server).
TEST_F(CheckTest, SavedRunBeyondItsBoundsIsRefused) {
    std::string text = "zendral-check results 2\n";
    text.reserve(20u << 20);
    for (int i = 0; i < 1000000; i++)
        text += "stream 0 pass 0 s" + std::to_string(i) + "\n";
    write_file(dir + "/huge.txt", text);
    ConfResult run = check(
        {"--no-compare", sample_path("testsrc2-320x240.m2v"), "--compare-run", dir + "/huge.txt"});
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("huge.txt: line 50002: more than 50000 streams, the most a saved "
                           "run may hold"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}
