// File output: what may be replaced, where the temporary goes, what a
// failure or an interruption leaves behind.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <signal.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/kernel.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spill(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Opens `path`, writes `text` and commits. PLAT_OK or PLAT_ERROR (which
// step failed is in plat_last_error()).
int write_whole(const std::string &path, const std::string &text) {
    PlatFileOut out;
    if (plat_file_out_open(&out, path.c_str(), 0) != PLAT_OK)
        return PLAT_ERROR;
    fwrite(text.data(), 1, text.size(), out.file);
    return plat_file_out_commit(&out);
}

class FileOut : public ::testing::Test {
  protected:
    void SetUp() override {
        std::error_code ec;
        static int counter;
        dir =
            (fs::temp_directory_path(ec) / ("platform-file-out-" + std::to_string((long)getpid()) +
                                            "-" + std::to_string(counter++)))
                .generic_string();
        fs::remove_all(dir, ec);
        ASSERT_TRUE(fs::create_directories(dir, ec)) << ec.message();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Names in `folder` (the test folder by default) that end in ".part".
    std::vector<std::string> temporaries(const std::string &folder = "") {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(folder.empty() ? dir : folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
                found.push_back(name);
        }
        return found;
    }
    std::string dir;
};

#ifndef _WIN32

// One kind of target: how it is made, and what a write through it gives.
struct TargetCase {
    const char *what;
    std::function<bool(const std::string &dir)> make; // false: cannot be made here (skipped)
    const char *refusal; // part of the message, or NULL when the write succeeds
    const char *lands;   // the file (in the test folder) that holds the text afterwards
};

bool make_socket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool made = bind(fd, (struct sockaddr *)&addr, sizeof addr) == 0;
    close(fd);
    return made;
}

// Every kind of target: written through (the text lands where the last
// column says), or refused with nothing made and nothing changed.
TEST_F(FileOut, EachKindOfTarget) {
    const TargetCase cases[] = {
        {"regular file", [](const std::string &d) { return spill(d + "/t", "old"), true; }, NULL,
         "t"},
        {"missing file", [](const std::string &) { return true; }, NULL, "t"},
        {"link to a file",
         [](const std::string &d) {
             spill(d + "/real", "old");
             return symlink("real", (d + "/t").c_str()) == 0;
         },
         NULL, "real"},
        {"link to a link in another folder",
         [](const std::string &d) {
             mkdir((d + "/sub").c_str(), 0700);
             spill(d + "/sub/real", "old");
             return symlink("sub/hop", (d + "/t").c_str()) == 0 &&
                    symlink("real", (d + "/sub/hop").c_str()) == 0;
         },
         NULL, "sub/real"},
        {"dangling link: its file is made",
         [](const std::string &d) { return symlink("made", (d + "/t").c_str()) == 0; }, NULL,
         "made"},
        {"planted temporary name: a link to a victim",
         [](const std::string &d) {
             spill(d + "/victim", "victim");
             return symlink("victim", (d + "/t.part").c_str()) == 0;
         },
         NULL, "t"},
        {"FIFO (never blocks)",
         [](const std::string &d) { return mkfifo((d + "/t").c_str(), 0600) == 0; },
         "is a FIFO, not a regular file", NULL},
        {"socket", [](const std::string &d) { return make_socket(d + "/t"); },
         "is a socket, not a regular file", NULL},
        // A node of the null device, made here: root only.
        {"device node",
         [](const std::string &d) {
             return geteuid() == 0 && mknod((d + "/t").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         },
         "is a device, not a regular file", NULL},
        {"directory", [](const std::string &d) { return mkdir((d + "/t").c_str(), 0700) == 0; },
         "is a directory, not a regular file", NULL},
        {"link to a directory",
         [](const std::string &d) {
             return mkdir((d + "/sub").c_str(), 0700) == 0 &&
                    symlink("sub", (d + "/t").c_str()) == 0;
         },
         "is a directory, not a regular file", NULL},
        {"link to a FIFO",
         [](const std::string &d) {
             return mkfifo((d + "/fifo").c_str(), 0600) == 0 &&
                    symlink("fifo", (d + "/t").c_str()) == 0;
         },
         "is a FIFO, not a regular file", NULL},
        {"links in a loop",
         [](const std::string &d) {
             return symlink("u", (d + "/t").c_str()) == 0 && symlink("t", (d + "/u").c_str()) == 0;
         },
         "Too many levels of symbolic links", NULL},
    };
    for (const TargetCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (!c.make(dir)) {
            printf("skipped (cannot be made here): %s\n", c.what);
            continue;
        }
        struct stat before;
        const bool existed = lstat((dir + "/t").c_str(), &before) == 0;
        const int written = write_whole(dir + "/t", "new");
        if (c.refusal) {
            EXPECT_EQ(written, PLAT_ERROR);
            EXPECT_NE(strstr(plat_last_error(), c.refusal), nullptr) << plat_last_error();
            struct stat after;
            ASSERT_EQ(lstat((dir + "/t").c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode) << "the target changed kind";
        } else {
            ASSERT_EQ(written, PLAT_OK) << plat_last_error();
            EXPECT_EQ(slurp(dir + "/" + c.lands), "new");
            if (existed && S_ISLNK(before.st_mode)) {
                struct stat after;
                ASSERT_EQ(lstat((dir + "/t").c_str(), &after), 0);
                EXPECT_TRUE(S_ISLNK(after.st_mode)) << "the link became a file";
            }
        }
        if (fs::exists(dir + "/victim")) {
            EXPECT_EQ(slurp(dir + "/victim"), "victim");
            EXPECT_EQ(unlink((dir + "/t.part").c_str()), 0); // the planted link, not ours
        }
        EXPECT_TRUE(temporaries().empty()) << temporaries()[0];
        if (fs::exists(dir + "/sub")) {
            EXPECT_TRUE(temporaries(dir + "/sub").empty());
        }
    }
}

// An existing file keeps its mode; a new one gets 0666 less the umask (not
// a temporary's 0600).
TEST_F(FileOut, ModeOfTheWrittenFile) {
    const mode_t mask = umask(027);
    spill(dir + "/kept", "old");
    ASSERT_EQ(chmod((dir + "/kept").c_str(), 0604), 0);
    EXPECT_EQ(write_whole(dir + "/kept", "new"), PLAT_OK) << plat_last_error();
    EXPECT_EQ(write_whole(dir + "/new", "new"), PLAT_OK) << plat_last_error();
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((dir + "/kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ASSERT_EQ(stat((dir + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A target that turns into a FIFO while the file is written is refused at
// the commit: the FIFO stays, the temporary goes.
TEST_F(FileOut, TargetReplacedWhileWritten) {
    const std::string target = dir + "/t";
    PlatFileOut out;
    ASSERT_EQ(plat_file_out_open(&out, target.c_str(), 0), PLAT_OK) << plat_last_error();
    fputs("new", out.file);
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    EXPECT_EQ(plat_file_out_commit(&out), PLAT_ERROR);
    EXPECT_NE(strstr(plat_last_error(), "is a FIFO now"), nullptr) << plat_last_error();
    struct stat st;
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(out.file, nullptr);
}

// SIGINT, SIGTERM and SIGHUP with their default action: the process still
// ends by the signal, its temporary is gone, the earlier file is whole. A
// handler of the program's own is left alone.
TEST_F(FileOut, InterruptionRemovesTheTemporary) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        spill(dir + "/t", "old");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PlatFileOut out;
            if (plat_file_out_open(&out, (dir + "/t").c_str(), 0) != PLAT_OK)
                _exit(3);
            fputs("half", out.file);
            fflush(out.file);
            raise(sig);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(slurp(dir + "/t"), "old");
        EXPECT_TRUE(temporaries().empty()) << temporaries()[0];
    }
    // A forked child interrupted while this process writes: its copy of
    // the table names this process's temporary, which stays.
    PlatFileOut out;
    ASSERT_EQ(plat_file_out_open(&out, (dir + "/t").c_str(), 0), PLAT_OK) << plat_last_error();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fputs("new", out.file);
    EXPECT_EQ(plat_file_out_commit(&out), PLAT_OK) << plat_last_error();
    EXPECT_EQ(slurp(dir + "/t"), "new");
}

#endif // !_WIN32

// What Windows refuses, and what both systems write.
TEST_F(FileOut, RefusedAndWrittenTargets) {
    struct Case {
        const char *what;
        std::string path;
        std::string refusal; // empty: written
    };
#ifdef _WIN32
    const Case cases[] = {
        {"device", "NUL", "is a device, not a regular file"},
        {"directory", dir, "is a directory, not a regular file"},
        {"folder name", dir + "/", "names a directory"},
        {"missing folder", dir + "/no/t", "(" + dir + "/no/t): "},
        {"missing file", dir + "/t", ""},
        {"regular file", dir + "/t", ""},
    };
#else
    const Case cases[] = {
        {"folder name", dir + "/", "names a directory"},
        {"missing folder", dir + "/no/t", "open(" + dir + "/no/t): No such file or directory"},
        {"missing file", dir + "/t", ""},
        {"regular file", dir + "/t", ""},
    };
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int written = write_whole(c.path, c.what);
        if (!c.refusal.empty()) {
            EXPECT_EQ(written, PLAT_ERROR);
            EXPECT_NE(strstr(plat_last_error(), c.refusal.c_str()), nullptr) << plat_last_error();
        } else {
            EXPECT_EQ(written, PLAT_OK) << plat_last_error();
            EXPECT_EQ(slurp(c.path), c.what);
        }
        EXPECT_TRUE(temporaries().empty()) << temporaries()[0];
    }
    PlatFileOut out;
    EXPECT_EQ(plat_file_out_open(&out, "", 0), PLAT_ERROR);
}

// Until the commit the target is the earlier file; the temporary is beside
// it under a name no other writer has; abandoning it leaves the target
// as it was.
TEST_F(FileOut, TemporaryUntilTheCommit) {
    const std::string target = dir + "/report.xml";
    spill(target, "old");
    spill(target + ".part", "planted");
    PlatFileOut a, b;
    ASSERT_EQ(plat_file_out_open(&a, target.c_str(), 0), PLAT_OK) << plat_last_error();
    ASSERT_EQ(plat_file_out_open(&b, target.c_str(), 0), PLAT_OK) << plat_last_error();
    EXPECT_STRNE(a.temp, b.temp);
    EXPECT_EQ(std::string(a.temp).rfind(target + ".", 0), 0u) << a.temp;
    fputs("new", a.file);
    fflush(a.file);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(temporaries().size(), 3u); // a's, b's and the planted one
    plat_file_out_abandon(&b);
    EXPECT_EQ(b.file, nullptr);
    EXPECT_EQ(slurp(target), "old");
    ASSERT_EQ(plat_file_out_commit(&a), PLAT_OK) << plat_last_error();
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(target + ".part"), "planted");
    EXPECT_EQ(temporaries().size(), 1u);
    plat_file_out_abandon(&a); // cleared: nothing happens
}

// A folder for files: one there is taken, a missing one made only when
// asked, anything else refused.
TEST_F(FileOut, FolderForFiles) {
    spill(dir + "/file", "x");
    struct Case {
        const char *what;
        std::string path;
        int make;
        const char *refusal; // NULL: accepted
    } cases[] = {
        {"directory", dir, 0, NULL},
        {"missing, made", dir + "/made", 1, NULL},
        {"missing, not made", dir + "/absent", 0, "absent"},
        {"file", dir + "/file", 1, "is a file, not a directory"},
#ifdef _WIN32
        {"device", "NUL", 1, "not a directory"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int checked = plat_dir_out_check(c.path.c_str(), c.make);
        if (c.refusal) {
            EXPECT_EQ(checked, PLAT_ERROR);
            EXPECT_NE(strstr(plat_last_error(), c.refusal), nullptr) << plat_last_error();
        } else {
            EXPECT_EQ(checked, PLAT_OK) << plat_last_error();
            EXPECT_TRUE(fs::is_directory(c.path));
        }
    }
    EXPECT_FALSE(fs::exists(dir + "/absent"));
#ifndef _WIN32
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("made", (dir + "/link").c_str()), 0);
    EXPECT_EQ(plat_dir_out_check((dir + "/fifo").c_str(), 1), PLAT_ERROR);
    EXPECT_NE(strstr(plat_last_error(), "is a FIFO, not a directory"), nullptr);
    EXPECT_EQ(plat_dir_out_check((dir + "/link").c_str(), 0), PLAT_OK) << plat_last_error();
#endif
}

} // namespace
