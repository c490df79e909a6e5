// The GTK backend's matching of the open-file dialog's patterns, which
// follows the desktop system: case does not count, and "*.*" is every file.
#include "platform/linux/ui_gtk_internal.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char *patterns;
    const char *name;
    int match;
};

const MatchCase kCases[] = {
    {"*.mp2;*.m2v", "clip.m2v", 1},
    {"*.mp2;*.m2v", "CLIP.M2V", 1}, // an upper-case extension, as cameras and Windows write them
    {"*.mp2;*.m2v", "Clip.Mp2", 1},
    {"*.mp2;*.m2v", "clip.m1v", 0},
    {"*.mp2;*.m2v", "clip.m2v.txt", 0}, // the pattern covers the whole name
    {"*.mp2;*.m2v", "m2v", 0},
    {"*.264;*.h264;*.avc", "A.H264", 1},
    {"*.*", "noext", 1}, // every file, also one without a dot
    {"*.*", "clip.m2v", 1},
    {"*.*", ".hidden", 1},
    {"*", "noext", 1},
    {"*.VC1", "clip.vc1", 1}, // the pattern's case does not count either
    {"clip?.m2v", "CLIP1.M2V", 1},
    {"*.m2v", "ÉTÉ.M2V", 1},      // non-ASCII names fold too
    {"*.m2v", "\xff\xfe.M2V", 1}, // not UTF-8: folded as ASCII
    {";;*.m2v;", "x.m2v", 1},     // empty patterns are skipped
    {"", "x.m2v", 0},
};

TEST(GtkFilterMatch, MatchesAsTheDesktopSystemDoes) {
    for (const MatchCase &c : kCases)
        EXPECT_EQ(gtk_filter_match(c.patterns, c.name), c.match)
            << "patterns \"" << c.patterns << "\", name \"" << c.name << "\"";
}

TEST(GtkFilterMatch, NothingMatchesWithoutPatternsOrName) {
    EXPECT_EQ(gtk_filter_match(NULL, "x.m2v"), 0);
    EXPECT_EQ(gtk_filter_match("*.*", NULL), 0);
}

} // namespace
