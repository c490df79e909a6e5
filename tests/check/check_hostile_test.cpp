// zendral-check against a suite file someone else wrote: vector names that
// try to leave --png-dir, rewrite the terminal, or hide from --compare-run.
#include "tests/check/check_proc_fixture.h"

#include <sys/stat.h>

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
    ConfResult run = check(
        {"--fluster-suite", suite, "--stop-after", "2", "--png", "0", "--png-dir", dir + "/png"});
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
