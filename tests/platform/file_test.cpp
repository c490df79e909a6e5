// Opening stream files: only regular files, never blocking on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#include <process.h>
#endif

#include "platform/kernel.h"
#include "tests/platform/kernel_test_util.h"

namespace {

// Gives each test a directory of its own. TearDown removes two fixed names from it, so a test that
// creates another file must add it there: rmdir fails on a directory that still holds entries.
class Files : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        const char *temp = getenv("TEMP");
        ASSERT_NE(temp, nullptr);
        dir = std::string(temp) + "\\platform-files-" + std::to_string(_getpid());
        ASSERT_EQ(_mkdir(dir.c_str()), 0);
#else
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/platform-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
#endif
    }
    void TearDown() override {
        for (const char *f : {"/fifo", "/data"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

TEST_F(Files, RefusesWhatIsNotARegularFile) {
    struct Case {
        const char *what;
        std::string path;
    };
#ifdef _WIN32
    const Case cases[] = {
        {"directory", dir},
        {"device", "NUL"},
        {"missing file", dir + "/missing"},
        {"empty path", ""},
    };
#else
    // Nobody opens the write end, so an ordinary blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const Case cases[] = {
        {"directory", dir},      {"FIFO without a writer (must not block)", dir + "/fifo"},
        {"device", "/dev/null"}, {"missing file", dir + "/missing"},
        {"empty path", ""},
    };
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FILE *f = plat_file_open_read(c.path.c_str());
        EXPECT_EQ(f, nullptr);
        if (f)
            fclose(f);
        EXPECT_NE(std::string(plat_last_error()).find(c.path), std::string::npos)
            << plat_last_error();
    }
}

TEST_F(Files, ReadsARegularFileAndSeeksPastFourGigabytes) {
    std::string path = dir + "/data";
    FILE *w = fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    const unsigned char unit[] = {0x00, 0x00, 0x01, 0xB3};
    ASSERT_EQ(fwrite(unit, 1, sizeof unit, w), sizeof unit);
    fclose(w);
    FILE *f = plat_file_open_read(path.c_str());
    ASSERT_NE(f, nullptr) << plat_last_error();
    unsigned char got[8];
    // Asks for 8 bytes of a 4-byte file, so the count also shows that reading stops at the end.
    EXPECT_EQ(fread(got, 1, sizeof got, f), sizeof unit);
    EXPECT_EQ(memcmp(got, unit, sizeof unit), 0);
#ifdef _WIN32
#define ftello _ftelli64
#endif
    // Cut to 32 bits this would be 705032704, which the position check would expose. Seeking past
    // the end is allowed and leaves the file's size alone.
    const int64_t far = 5000000000LL; // beyond 32-bit offsets
    EXPECT_EQ(plat_file_seek64(f, far, SEEK_SET), PLAT_OK);
    EXPECT_EQ((int64_t)ftello(f), far);
    // A negative 64-bit offset from the current position: 5000000000 - 5000000000 lands on 0.
    EXPECT_EQ(plat_file_seek64(f, -far, SEEK_CUR), PLAT_OK);
    EXPECT_EQ((int64_t)ftello(f), 0);
    EXPECT_EQ(plat_file_seek64(f, -1, SEEK_SET), PLAT_ERROR);
    fclose(f);
}

} // namespace
