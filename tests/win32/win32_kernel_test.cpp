// The kernel backend as other Windows programs see it: the names it gives
// the system, objects that a program outside this layer made, waits that
// list one handle twice, and files that are not regular files.
#include <gtest/gtest.h>
#include <process.h>
#include <string>
#include <windows.h>

#include "platform/kernel.h"

namespace {

std::string unique(const char *tag) {
    static int counter;
    return std::string(tag) + "." + std::to_string(_getpid()) + "." + std::to_string(++counter);
}

bool kernel_has_event(const std::string &kname) {
    HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, kname.c_str());
    if (h != NULL)
        CloseHandle(h);
    return h != NULL;
}

// The decoding server may be any Windows program: in the default session the
// name it uses is exactly ours; other sessions stay out of its way.
TEST(Win32Names, DefaultSessionUsesTheNameAsGiven) {
    struct Case {
        const char *what;
        std::string session;
        bool plain_visible; // the name itself reaches the kernel
    };
    const std::string tagged = "s" + std::to_string(_getpid());
    const Case cases[] = {
        {"the default session 0", "0", true},
        {"a test session", tagged, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(plat_set_object_session(c.session.c_str()), PLAT_OK);
        std::string name = unique("w32name");
        PlatHandle e = plat_event_create(name.c_str(), 1, 0, NULL);
        ASSERT_NE(e, PLAT_NO_HANDLE) << plat_last_error();
        EXPECT_EQ(kernel_has_event(name), c.plain_visible);
        if (!c.plain_visible) {
            EXPECT_TRUE(kernel_has_event(name + "#" + c.session)) << "not in its own session";
        }
        plat_close(e);
        EXPECT_FALSE(kernel_has_event(name)) << "the last close did not remove it";
    }
    plat_set_object_session(NULL);
}

TEST(Win32Names, OtherNamespacesAreRefused) {
    for (const char *name : {"Global\\QorExec", "Local\\QorExec", "Session\\1\\QorExec"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(plat_event_create(name, 0, 0, NULL), PLAT_NO_HANDLE);
        EXPECT_STRNE(plat_last_error(), "");
        EXPECT_EQ(plat_block_create(name, 4096, NULL), nullptr);
    }
}

// Objects that a program outside this layer made, under their plain names:
// the layer works in the default session here, whatever KOBJ_SESSION says.
class Win32Foreign : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(plat_set_object_session("0"), PLAT_OK);
    }
    void TearDown() override {
        plat_set_object_session(NULL);
    }
};

// Events that a program outside this layer created (as a decoding server
// does): opened with the creator's mode, which wait-all must know.
TEST_F(Win32Foreign, EventsKeepTheCreatorsResetMode) {
    struct Case {
        const char *what;
        BOOL manual;
        int32_t wait_all; // what a wait-all on it alone gives, once it is set
    };
    const Case cases[] = {
        {"manual-reset, made elsewhere", TRUE, 0},
        {"auto-reset, made elsewhere", FALSE, PLAT_WAIT_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = unique("w32foreign");
        HANDLE raw = CreateEventA(NULL, c.manual, TRUE, name.c_str());
        ASSERT_NE(raw, nullptr);
        int existed = -1;
        // The opener's own mode (the other one) has no effect.
        PlatHandle e = plat_event_create(name.c_str(), !c.manual, 0, &existed);
        ASSERT_NE(e, PLAT_NO_HANDLE) << plat_last_error();
        EXPECT_EQ(existed, 1);
        EXPECT_EQ(plat_wait_all(1, &e, 0), c.wait_all);
        // An auto-reset event is consumed by one wait, a manual one is not.
        EXPECT_EQ(plat_wait_one(e, 0), 0);
        EXPECT_EQ(plat_wait_one(e, 0), c.manual ? 0 : PLAT_WAIT_TIMEOUT);
        plat_close(e);
        CloseHandle(raw);
    }
}

TEST_F(Win32Foreign, ShortBlockOfAnotherProgramIsNeverMapped) {
    const uint64_t wanted = 13828120; // the client's whole view
    std::string name = unique("w32short");
    HANDLE raw =
        CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_NE(raw, nullptr);
    int existed = -1;
    PlatBlock *b = plat_block_create(name.c_str(), wanted, &existed);
    ASSERT_NE(b, nullptr) << plat_last_error();
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(plat_block_map(b, wanted), nullptr);
    EXPECT_NE(strstr(plat_last_error(), "4096"), nullptr) << plat_last_error();
    unsigned char *view = (unsigned char *)plat_block_map(b, 4096);
    ASSERT_NE(view, nullptr) << plat_last_error();
    view[4095] = 7;
    unsigned char *other = (unsigned char *)MapViewOfFile(raw, FILE_MAP_READ, 0, 0, 4096);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other[4095], 7) << "not the other program's block";
    UnmapViewOfFile(other);
    plat_block_unmap(view, 4096);
    plat_block_close(b);
    CloseHandle(raw);
}

// The system keeps mappings in whole pages, so a block of 4097 bytes has
// room up to the end of its second page; a view past that page is refused.
TEST_F(Win32Foreign, ViewNeverReachesPastTheLastPage) {
    std::string name = unique("w32odd");
    HANDLE raw =
        CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4097, name.c_str());
    ASSERT_NE(raw, nullptr);
    PlatBlock *b = plat_block_create(name.c_str(), 4097, NULL);
    ASSERT_NE(b, nullptr) << plat_last_error();
    EXPECT_EQ(plat_block_map(b, 8193), nullptr) << "mapped past the block's last page";
    EXPECT_EQ(plat_block_map(b, 1 << 20), nullptr);
    unsigned char *view = (unsigned char *)plat_block_map(b, 4097);
    ASSERT_NE(view, nullptr) << plat_last_error();
    view[4096] = 1; // the creator's last byte
    plat_block_unmap(view, 4097);
    plat_block_close(b);
    CloseHandle(raw);
}

// The system refuses a wait list that names one handle twice; the layer
// folds repeats into their first place.
TEST(Win32Waits, RepeatedHandlesInOneList) {
    PlatHandle a = plat_event_create(NULL, 0, 0, NULL);
    PlatHandle b = plat_event_create(NULL, 0, 0, NULL);
    PlatHandle m = plat_event_create(NULL, 1, 1, NULL);
    ASSERT_NE(a, PLAT_NO_HANDLE);
    ASSERT_NE(b, PLAT_NO_HANDLE);
    ASSERT_NE(m, PLAT_NO_HANDLE);
    PlatHandle list[] = {a, a, b, a};
    EXPECT_EQ(plat_wait_any(4, list, 0), PLAT_WAIT_TIMEOUT);
    plat_event_set(b);
    EXPECT_EQ(plat_wait_any(4, list, 0), 2);
    plat_event_set(a);
    plat_event_set(b);
    EXPECT_EQ(plat_wait_any(4, list, 0), 0) << "the lowest index of a repeated handle";
    EXPECT_EQ(plat_wait_any(4, list, 0), 2) << "the repeat consumed b or a twice";
    EXPECT_EQ(plat_wait_any(4, list, 0), PLAT_WAIT_TIMEOUT);
    PlatHandle all[] = {m, m, m};
    EXPECT_EQ(plat_wait_all(3, all, 0), 0);
    plat_close(a);
    plat_close(b);
    plat_close(m);
}

// A pipe with a server behind it opens at once; it must still be refused.
TEST(Win32Files, PipesAndDevicesAreRefused) {
    std::string pipe_name = "\\\\.\\pipe\\" + unique("w32pipe");
    HANDLE server = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                     4096, 4096, 0, NULL);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    struct Case {
        const char *what;
        std::string path;
        const char *says;
    };
    const Case cases[] = {
        {"named pipe", pipe_name, "a pipe"},
        {"NUL device", "NUL", "a device"},
        {"console", "CONIN$", ""},
        {"directory", ".", "a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FILE *f = plat_file_open_read(c.path.c_str());
        EXPECT_EQ(f, nullptr);
        if (f != NULL)
            fclose(f);
        EXPECT_NE(strstr(plat_last_error(), c.says), nullptr) << plat_last_error();
    }
    CloseHandle(server);
}

} // namespace
