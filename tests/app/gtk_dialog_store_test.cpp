// The GTK backend's result of the open-file dialog in the record's buffer:
// the single and the several-file form, and buffers too small for them.
#include "platform/linux/ui_gtk_internal.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

struct StoreCase {
    const char *name;
    std::vector<const char *> files;
    uint32_t buffer_size;
    int result;
    std::string expected; // the buffer's bytes up to and with the last NUL
    uint16_t file_offset, file_extension;
};

void PrintTo(const StoreCase &c, std::ostream *os) {
    *os << c.name;
}

const std::string kNone;

const StoreCase kCases[] = {
    {"OneFile", {"/media/clips/a.264"}, 2048, 0, std::string("/media/clips/a.264\0", 19), 13, 15},
    {"OneFileNoExtension", {"/media/clip"}, 2048, 0, std::string("/media/clip\0", 12), 7, 0},
    {"TwoFilesOneFolder",
     {"/media/clips/a.264", "/media/clips/b.264"},
     2048,
     0,
     std::string("/media/clips\0a.264\0b.264\0\0", 26),
     13,
     0},
    // Several folders have no several-file form: the first file alone.
    {"TwoFolders", {"/x/a.m2v", "/y/b.m2v"}, 2048, 0, std::string("/x/a.m2v\0", 9), 3, 5},
    // A path that fills the buffer with its NUL exactly fits.
    {"ExactFit", {"/a/bc"}, 6, 0, std::string("/a/bc\0", 6), 3, 0},
    {"OneByteShort", {"/a/bc"}, 5, -1, std::string("\0", 1), 0, 0},
    // The closing NUL of the several-file form needs its own byte.
    {"SeveralWithoutRoomForTheLastNul", {"/a/b", "/a/c"}, 7, -1, std::string("\0", 1), 0, 0},
    {"SeveralExactFit", {"/a/b", "/a/c"}, 8, 0, std::string("/a\0b\0c\0\0", 8), 3, 0},
};

class GtkDialogStoreTest : public ::testing::TestWithParam<StoreCase> {};

TEST_P(GtkDialogStoreTest, WritesTheDesktopForm) {
    const StoreCase &c = GetParam();
    GSList *files = NULL;
    for (const char *f : c.files)
        files = g_slist_append(files, (gpointer)f);
    // Guard bytes behind the buffer catch a write past its size.
    std::vector<char> buffer(c.buffer_size + 16, '#');
    PlatOpenFileName record = {};
    record.file = buffer.data();
    record.file_max = c.buffer_size;

    EXPECT_EQ(gtk_dialog_store(&record, files), c.result);
    ASSERT_LE(c.expected.size(), (size_t)c.buffer_size);
    EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected);
    for (size_t i = c.buffer_size; i < buffer.size(); i++)
        ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    if (c.result == 0) {
        EXPECT_EQ(record.file_offset, c.file_offset);
        EXPECT_EQ(record.file_extension, c.file_extension);
    }
    g_slist_free(files);
}

INSTANTIATE_TEST_SUITE_P(Cases, GtkDialogStoreTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StoreCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
