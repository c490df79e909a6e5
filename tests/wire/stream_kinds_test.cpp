// One stream-kind table for the whole program: every reader of
// wire/stream_kinds.h agrees with it and with the others. The client's
// dialog offers no file that zendral-check would refuse to name a kind for,
// and every name a kind is known by leads back to its code.
#include "app/file_choice.h"
#include "check/check_args.h"
#include "check/fluster/check_fluster.h"
#include "check/model/check_text.h"
#include "wire/stream_kinds.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#ifdef WIRE_KINDS_HAVE_AV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#endif

namespace {

std::string Upper(std::string text) {
    for (char &c : text)
        c = (char)toupper((unsigned char)c);
    return text;
}

// The extensions of a dialog pattern list ("*.mp1;*.m1v").
std::vector<std::string> PatternExtensions(const std::string &patterns) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < patterns.size()) {
        size_t end = patterns.find(';', at);
        if (end == std::string::npos)
            end = patterns.size();
        const std::string one = patterns.substr(at, end - at);
        EXPECT_EQ(one.rfind("*.", 0), 0u) << one;
        out.push_back(one.substr(2));
        at = end + 1;
    }
    return out;
}

std::string KindHelp() {
    for (size_t i = 0; i < check_cli.count; i++)
        if (std::string(check_cli.options[i].name) == "--kind")
            return check_cli.options[i].help;
    return "";
}

TEST(StreamKinds, EveryReaderAgrees) {
    std::set<std::string> seen;
    char listed[256];
    check_kind_extensions(listed, sizeof listed);
    const std::string help = KindHelp();
    for (uint32_t k = 0; k < STREAM_KIND_COUNT; k++) {
        const WireStreamKind &row = WireStreamKinds[k];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.code, k);
        EXPECT_EQ(wire_stream_kind(k), &row);

        // The client: its own pair first, then every file.
        const std::string list = std::string(row.filter_name) + '\0' + row.filter_pattern + '\0' +
                                 "All Files (*.*)" + '\0' + "*.*" + '\0' + '\0';
        EXPECT_EQ(std::string(StreamFilter[k].text, StreamFilter[k].size), list);

        // Whatever the dialog offers, zendral-check runs as this kind.
        std::vector<std::string> extensions;
        for (size_t i = 0; row.extensions[i]; i++)
            extensions.push_back(row.extensions[i]);
        for (const std::string &ext : PatternExtensions(row.filter_pattern)) {
            EXPECT_NE(std::find(extensions.begin(), extensions.end(), ext), extensions.end())
                << "the dialog offers *." << ext;
            EXPECT_EQ(check_kind_of_path(("dir/clip." + ext).c_str()), k) << ext;
        }
        // Every extension, in any case, is this kind's alone, and is named
        // where a kind cannot be told and in --help.
        for (const std::string &ext : extensions) {
            EXPECT_TRUE(seen.insert(ext).second) << ext << " is two kinds'";
            EXPECT_EQ(check_kind_of_path(("C:\\clips\\a." + Upper(ext)).c_str()), k) << ext;
            EXPECT_NE((std::string(" ") + listed + " ").find(" ." + ext + " "), std::string::npos)
                << listed;
            EXPECT_NE(help.find("." + ext + " "), std::string::npos) << ext << " in: " << help;
        }
        for (size_t i = 0; row.words[i]; i++)
            EXPECT_EQ(wire_kind_of_word(Upper(row.words[i]).c_str()), k) << row.words[i];
        EXPECT_EQ(wire_kind_of_word(std::to_string(k).c_str()), k);

        // zendral-check's suites and reports.
        EXPECT_EQ(check_fluster_codec_kind(row.suite_codec), k);
        EXPECT_STREQ(check_kind_name(k), row.name);
        EXPECT_STREQ(check_kind_tag(k), row.tag);
#ifdef WIRE_KINDS_HAVE_AV
        // The server's decoder and the reference decoder's demuxer.
        EXPECT_NE(avcodec_find_decoder_by_name(row.av_decoder), nullptr) << row.av_decoder;
        EXPECT_NE(av_find_input_format(row.av_demuxer), nullptr) << row.av_demuxer;
#endif
    }
    // What no kind is: refused, never a guess.
    for (const char *path : {"clip.mp3", "clip.m2ts", "clip", "dir.264/clip", "clip.264x"})
        EXPECT_EQ(check_kind_of_path(path), CHECK_KIND_NONE) << path;
    for (const char *word : {"4", "hevc", "", "avc1"})
        EXPECT_EQ(wire_kind_of_word(word), STREAM_KIND_COUNT) << word;
    EXPECT_EQ(check_fluster_codec_kind("h.264"), CHECK_KIND_NONE) << "a suite's codec is exact";
    EXPECT_STREQ(check_kind_name(STREAM_KIND_COUNT), "unknown");
    char codes[96];
    wire_kind_codes_text(codes, sizeof codes);
    EXPECT_STREQ(codes, "0 (H.264), 1 (VC-1), 2 (MPEG-1), 3 (MPEG-2)");
}

} // namespace
