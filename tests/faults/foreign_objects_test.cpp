// Objects planted by another user under the names that a user's client and
// server use are refused, and left as they are. CI runs as root, so root
// plants and the programs run as uid 65534; as any other user these cases
// are skipped.
#include "link/server_link.h"
#include "tests/faults/fault_harness.h"
#include "tests/link/peer_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What is planted at the name.
enum PlantKind {
    PLANT_ROOT_FILE,  // root's own object, readable and writable by all
    PLANT_GIVEN_AWAY, // chowned to the user, but left writable by all
    PLANT_SYMLINK,    // a link to a file of root's
    PLANT_DIRECTORY,  // a directory of root's
    PLANT_FIFO,       // a FIFO of root's, open to all
};

struct PlantCase {
    const char *what;
    const char *name; // the object name
    PlantKind kind;
};

void PrintTo(const PlantCase &c, std::ostream *os) {
    *os << c.what;
}

const PlantCase kPlants[] = {
    {"root's block", WIRE_NAME_SHARED_MEM, PLANT_ROOT_FILE},
    {"a block given away still open to all", WIRE_NAME_SHARED_MEM, PLANT_GIVEN_AWAY},
    {"a link in place of the block", WIRE_NAME_SHARED_MEM, PLANT_SYMLINK},
    {"a directory in place of the block", WIRE_NAME_SHARED_MEM, PLANT_DIRECTORY},
    // The FIFO must not make anyone block in open().
    {"a FIFO in place of the block", WIRE_NAME_SHARED_MEM, PLANT_FIFO},
    {"root's event", WIRE_NAME_EXEC, PLANT_ROOT_FILE},
    {"a link in place of an event", WIRE_NAME_AVAILABLE, PLANT_SYMLINK},
};

std::string other_user_path(const std::string &session, const char *name) {
    return "/dev/shm/kobj." + std::to_string(FAULT_OTHER_UID) + "." + session + "." + name;
}

struct Planted {
    std::string path;
    std::string target; // the link's target file, if any
    struct stat st;
};

// Plants as root; 0 or -1.
int plant(const PlantCase &c, const std::string &session, Planted *out) {
    out->path = other_user_path(session, c.name);
    int fd = -1;
    switch (c.kind) {
    case PLANT_ROOT_FILE:
    case PLANT_GIVEN_AWAY:
        fd = open(out->path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || fchmod(fd, 0666) != 0 || ftruncate(fd, SHARED_BLOCK_SIZE) != 0 ||
            pwrite(fd, "planted", 7, 0) != 7)
            return -1;
        if (c.kind == PLANT_GIVEN_AWAY && fchown(fd, FAULT_OTHER_UID, FAULT_OTHER_GID) != 0)
            return -1;
        close(fd);
        break;
    case PLANT_SYMLINK:
        out->target = "/tmp/zfault-target-" + session;
        fd = open(out->target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || fchmod(fd, 0666) != 0 || write(fd, "planted", 7) != 7)
            return -1;
        close(fd);
        if (symlink(out->target.c_str(), out->path.c_str()) != 0)
            return -1;
        break;
    case PLANT_DIRECTORY:
        if (mkdir(out->path.c_str(), 0777) != 0 || chmod(out->path.c_str(), 0777) != 0)
            return -1;
        break;
    case PLANT_FIFO:
        if (mkfifo(out->path.c_str(), 0666) != 0 || chmod(out->path.c_str(), 0666) != 0)
            return -1;
        break;
    }
    return lstat(out->path.c_str(), &out->st);
}

// The planted object is still there, unchanged.
void expect_untouched(const Planted &p) {
    struct stat now;
    ASSERT_EQ(lstat(p.path.c_str(), &now), 0) << p.path << " was removed";
    EXPECT_EQ(now.st_ino, p.st.st_ino);
    EXPECT_EQ(now.st_uid, p.st.st_uid);
    EXPECT_EQ(now.st_mode, p.st.st_mode);
    EXPECT_EQ(now.st_size, p.st.st_size);
    std::string file = p.target.empty() ? p.path : p.target;
    if (S_ISREG(p.st.st_mode) || !p.target.empty()) {
        char head[8] = {};
        int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read(fd, head, 7), 7);
        close(fd);
        EXPECT_STREQ(head, "planted");
    }
}

void remove_planted(const Planted &p) {
    if (S_ISDIR(p.st.st_mode))
        rmdir(p.path.c_str());
    else
        unlink(p.path.c_str());
    if (!p.target.empty())
        unlink(p.target.c_str());
}

// Removes whatever the second user's programs left in the session.
void remove_other_users_objects(const std::string &session) {
    std::string prefix = "kobj." + std::to_string(FAULT_OTHER_UID) + ".";
    for (const std::string &name : session_objects(session)) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            unlink(("/dev/shm/" + name).c_str());
    }
}

class ForeignObjects : public ::testing::TestWithParam<PlantCase> {
  protected:
    void SetUp() override {
        std::string why = other_user_unavailable(ZENDRAL_SERVER_PATH);
        if (why.empty())
            why = other_user_unavailable(FAULT_PROBE_PATH);
        if (!why.empty())
            GTEST_SKIP() << why;
        session_ = test_unique_session();
    }
    void TearDown() override {
        if (!session_.empty())
            remove_other_users_objects(session_);
    }
    std::string session_;
};

TEST_P(ForeignObjects, ServerAndClientRefuseThem) {
    const PlantCase &c = GetParam();
    Planted p;
    ASSERT_EQ(plant(c, session_, &p), 0) << "planting " << c.what << ": " << strerror(errno);

    // The user's server does not start on top of it...
    std::string out;
    uint64_t t0 = plat_monotonic_ns();
    int code =
        run_as_other_user({ZENDRAL_SERVER_PATH, "--backend", "synth"}, session_, &out, 10000);
    double server_ms = ms_since(t0);
    EXPECT_NE(code, 0) << out;
    EXPECT_EQ(out.find("ready"), std::string::npos) << out;
    EXPECT_NE(out.find(c.name), std::string::npos) << "the message names the object: " << out;
    expect_untouched(p);

    // ...and the user's client does not connect to it.
    t0 = plat_monotonic_ns();
    code = run_as_other_user({FAULT_PROBE_PATH, "connect"}, session_, &out, 10000);
    double client_ms = ms_since(t0);
    EXPECT_NE(code, 0) << out;
    EXPECT_EQ(out.find("connect 0 "), std::string::npos) << out;
    expect_untouched(p);
    printf("fault figures: planted %s: server refused in %.1f ms, client refused in %.1f ms "
           "(%s)\n",
           c.what, server_ms, client_ms, out.substr(0, out.find('\n')).c_str());
    remove_planted(p);
}

INSTANTIATE_TEST_SUITE_P(Planted, ForeignObjects, ::testing::ValuesIn(kPlants),
                         [](const ::testing::TestParamInfo<PlantCase> &info) {
                             return std::to_string(info.index);
                         });

// Users never meet: root's running server is no server for another user's
// client in the same session.
TEST(ForeignUsers, AnotherUsersServerIsNotFound) {
    std::string why = other_user_unavailable(FAULT_PROBE_PATH);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string session = test_unique_session();
    Peer peer = {};
    PeerGuard peer_guard = {&peer};
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth"}), 0);
    std::string out;
    int code = run_as_other_user({FAULT_PROBE_PATH, "connect"}, session, &out, 10000);
    EXPECT_EQ(code, 10 - LINK_SERVER_NOT_RUNNING) << out;
    EXPECT_NE(out.find(LINK_TEXT_SERVER_NOT_RUNNING), std::string::npos) << out;
    peer_stop(&peer);
    unlink(peer.record_path.c_str());
    remove_other_users_objects(session);
    EXPECT_TRUE(session_objects(session).empty());
}

} // namespace
