// A stream path longer than the client's stream file name holds is refused
// before anything runs: cut to fit, it would name another file.
#include "tests/check/check_proc_fixture.h"

#include <filesystem>

class LongPath : public CheckTest {};

// Folders under `dir` and a file in them whose path is `bytes` long.
static std::string path_of_length(const std::string &dir, size_t bytes) {
    std::string path = dir;
    while (bytes - path.size() > 200) {
        path += "/" + std::string(150, 'd');
        std::filesystem::create_directory(path);
    }
    const size_t name = bytes - path.size() - 1 - 4; // "/" and ".264"
    return path + "/" + std::string(name, 'f') + ".264";
}

// The path of 2047 bytes fits and runs; one byte more, whose first 2047
// bytes are that other stream's path, ends the run with exit 2 and a
// message before the server is sent anything.
TEST_F(LongPath, StreamPathTheClientCannotHoldIsRefused) {
    const std::string fits = path_of_length(dir, 2047), too_long = fits + "5";
    const std::string stream = test_read_file(sample_path("testsrc2-320x180.264"));
    write_file(fits, stream);
    write_file(too_long, stream);
    ASSERT_EQ(test_read_file(too_long).size(), stream.size());
    start_server(
        {"--backend", "synth", "--width", "64", "--height", "48", "--record", dir + "/record.txt"});
    const std::vector<std::string> common = {
        "--kind", "avc", "--no-compare", "--stop-after", "3", "--idle-timeout", "5000"};
    std::vector<std::string> args = common;
    args.push_back(too_long);
    ConfResult refused = check(args, "refused");
    EXPECT_EQ(refused.code, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("is 2048 bytes, longer than the 2047"), std::string::npos)
        << refused.err;
    EXPECT_EQ(lines_with(test_read_file(dir + "/record.txt"), "picture").size(), 0u);

    args = common;
    args.push_back(fits);
    ConfResult ran = check(args, "ran");
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find(std::string(40, 'f') + ".264"), std::string::npos) << ran.out;
}

// Two streams of one long file name in two folders: the second is told
// apart by "#2" after its whole name, not after a part of it.
TEST_F(LongPath, SameLongNameTwiceKeepsBothWhole) {
    const std::string name = std::string(240, 'n') + ".264";
    const std::string stream = test_read_file(sample_path("testsrc2-320x180.264"));
    std::filesystem::create_directory(dir + "/a");
    std::filesystem::create_directory(dir + "/b");
    write_file(dir + "/a/" + name, stream);
    write_file(dir + "/b/" + name, stream);
    ConfResult list = check({"--list", dir + "/a/" + name, dir + "/b/" + name}, "list");
    EXPECT_EQ(list.code, 0) << list.out << list.err;
    EXPECT_EQ(lines_with(list.out, name + "#2").size(), 1u) << list.out;
    EXPECT_EQ(lines_with(list.out, name).size(), 2u) << list.out;
}

// Suite vectors under a long --resources folder: a missing input's error
// names both places it was looked for, whole; an input whose path the
// client cannot hold is that vector's error, and nothing is sent.
TEST_F(LongPath, SuiteVectorsUnderALongFolder) {
    const std::string file = path_of_length(dir, 2100); // its folders: 1,900 bytes or more
    const std::string res = file.substr(0, file.rfind('/'));
    const std::string input = std::string(200, 'f') + ".264";
    std::filesystem::create_directories(res + "/s/v1");
    std::filesystem::create_directories(res + "/s/v2");
    write_file(res + "/s/v2/" + input, test_read_file(sample_path("testsrc2-320x180.264")));
    auto vector = [](const std::string &name, const std::string &in) {
        return "{\"name\": \"" + name + "\", \"input_file\": \"" + in +
               "\", \"output_format\": \"yuv420p\", \"result\": \"" + std::string(32, 'a') + "\"}";
    };
    write_file(dir + "/s.json", "{\"name\": \"s\", \"codec\": \"H.264\", \"test_vectors\": [" +
                                    vector("v1", "in1.264") + ", " + vector("v2", input) + "]}");
    ConfResult run = check({"--fluster-suite", dir + "/s.json", "--resources", res}, "suite");
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    const std::vector<std::string> v1 = lines_with(run.out, " v1 ");
    ASSERT_EQ(v1.size(), 1u) << run.out;
    EXPECT_NE(v1[0].find(res + "/s/v1/in1.264 nor " + dir + "/in1.264"), std::string::npos)
        << v1[0];
    const std::vector<std::string> v2 = lines_with(run.out, " v2 ");
    ASSERT_EQ(v2.size(), 1u) << run.out;
    EXPECT_NE(v2[0].find("longer than the 2047"), std::string::npos) << v2[0];
}
