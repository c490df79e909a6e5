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
