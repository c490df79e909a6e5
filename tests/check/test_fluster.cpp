// Fluster suite files: the public form, broken files of every sort (each a
// message, never a crash), the checks before a vector runs, where inputs are
// found, and the whole-output yuv420p hash.
#include "check/fluster/check_fluster.h"

#include "tests/check/check_test_files.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Exercises the Fluster suite reader and its helpers, from JSON text to the hash of a decoded
// output. This sample is parsed as it stands and also serves as the base for random damage. A
// successful parse or load fills a CheckFlusterSuite that must be released with
// check_fluster_free; a failure returns -1, writes a message and leaves nothing to free. The later
// tests fill suites and vectors by hand, so the checks on codec, format and input path do not
// depend on the parser, and the last one compares the picture hash with an MD5 taken over bytes
// laid out by the test.
const char good_suite[] = R"({
    "name": "JVT-SMALL",
    "codec": "H.264",
    "description": "two vectors",
    "extra": {"name": "not the suite's", "test_vectors": [1, {"name": 2}], "deep": [[[[]]]]},
    "test_vectors": [
        {
            "name": "BA1_Sony_D",
            "source": "https://example.invalid/BA1_Sony_D.zip",
            "source_checksum": "0123",
            "input_file": "BA1_Sony_D.jsv",
            "output_format": "yuv420p",
            "result": "E4DE0E1B7A59E1E4BC51C3AEE3DF1D7A"
        },
        {
            "name": "Hi422",
            "input_file": "sub/Hi422.264",
            "output_format": "yuv422p10le",
            "result": "c5a1e5a1b2b1d5c5b0a1d3c2e1f0a9b8",
            "profile": "High 4:2:2",
            "result_frames": ["a", {"name": "not the vector's"}]
        }
    ]
})";

// Passes the length along with the data, so the text may hold any byte. "t.json" is only a label,
// which the tests expect at the start of each message.
int parse(const std::string &text, CheckFlusterSuite *suite, char *why, size_t size) {
    return check_fluster_parse(text.data(), text.size(), "t.json", suite, why, size);
}

TEST(CheckFluster, ParsesThePublicForm) {
    CheckFlusterSuite s;
    char why[1024];
    ASSERT_EQ(0, parse(good_suite, &s, why, sizeof why)) << why;
    EXPECT_STREQ("JVT-SMALL", s.name);
    EXPECT_STREQ("H.264", s.codec);
    // ASSERT rather than EXPECT, because the lines below index both vectors and must not run on a
    // shorter array.
    ASSERT_EQ(2u, s.vector_count);
    EXPECT_STREQ("BA1_Sony_D", s.vectors[0].name);
    EXPECT_STREQ("BA1_Sony_D.jsv", s.vectors[0].input_file);
    EXPECT_STREQ("yuv420p", s.vectors[0].output_format);
    // an upper-case MD5 is the same MD5
    EXPECT_STREQ("e4de0e1b7a59e1e4bc51c3aee3df1d7a", s.vectors[0].result);
    // A subfolder in input_file is kept as written; only paths that could leave the folder, such
    // as "../../etc/passwd" or "C:\\x.264", are refused in the next test.
    EXPECT_STREQ("sub/Hi422.264", s.vectors[1].input_file);
    // "name" keys inside ignored members leave the suite's and vector's alone
    EXPECT_STREQ("Hi422", s.vectors[1].name);
    check_fluster_free(&s);
}

// Broken suites: each is refused with a message that starts with the file
// and holds `has`; for malformed JSON that is the line of the fault.
TEST(CheckFluster, BrokenSuitesAreRefusedWithTheirLine) {
    // The brackets balance, so on its own this is well-formed JSON and is refused for not being an
    // object. Where it is used as a member, the enclosing object is never closed, so that text is
    // malformed whatever its depth.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string vec = R"({"name":"v","input_file":"v.264","output_format":"yuv420p",)"
                            R"("result":"00000000000000000000000000000000"})";
    std::string many_vectors = vec;
    // One vector is there already, so the loop ends with one more than the limit: 20001 where the
    // expected message says 20000.
    for (uint32_t i = 0; i < CHECK_FLUSTER_MAX_VECTORS; i++)
        many_vectors += "," + vec;
    struct Case {
        std::string text;
        const char *has;
    } cases[] = {
        {"", "t.json:1: malformed JSON"},
        {"{", "t.json:1: malformed JSON"},
        {"{\n\"name\": \"a\",\n\"codec\": \"H.264\",\n\"test_vectors\": [],\n}", "t.json:5:"},
        {"{\n\"name\": \"a\"\n\"codec\": \"H.264\"}", "t.json:3:"},
        {"\n\n\n   nope", "t.json:4:"},
        {"{\"name\": \"a\x01\"}", "t.json:1:"},      // a control character in a string
        {"{\"name\": \"\xff\xfe\"}", "t.json:1:"},   // not UTF-8
        {"{\"name\": \"a\"} trailing", "t.json:1:"}, // text after the value
        {"[" + vec + "]", "not a JSON object"},      // a list of vectors alone
        {"{\"codec\":\"H.264\",\"test_vectors\":[]}", "\"name\" is missing"},
        {"{\"name\":1,\"codec\":\"H.264\",\"test_vectors\":[]}", "\"name\" is not a string"},
        {"{\"name\":\"a\",\"codec\":\"H.264\"}", "\"test_vectors\" is missing"},
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"test_vectors\":{}}", "not an array"},
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"test_vectors\":[3]}", "test_vectors[0] is not"},
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"test_vectors\":[" + vec + ",{\"name\":\"w\"}]}",
         "test vector w: \"input_file\" is missing"},
        {"{\"name\":\"a\\u0000b\",\"codec\":\"H.264\",\"test_vectors\":[]}", "NUL"},
        {"{\"name\":\"" + std::string(300, 'n') + "\",\"codec\":\"H.264\",\"test_vectors\":[]}",
         "too long"},
        // input files that would reach outside their folder
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"test_vectors\":[{\"name\":\"v\",\"input_file\":"
         "\"../../etc/passwd\",\"output_format\":\"yuv420p\",\"result\":\"\"}]}",
         "relative path"},
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"test_vectors\":[{\"name\":\"v\",\"input_file\":"
         "\"/etc/passwd\",\"output_format\":\"yuv420p\",\"result\":\"\"}]}",
         "relative path"},
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"test_vectors\":[{\"name\":\"v\",\"input_file\":"
         "\"C:\\\\x.264\",\"output_format\":\"yuv420p\",\"result\":\"\"}]}",
         "relative path"},
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"test_vectors\":[{\"name\":\"v\",\"input_file\":"
         "\"a\\\\..\\\\..\\\\x\",\"output_format\":\"yuv420p\",\"result\":\"\"}]}",
         "relative path"},
        // nesting far deeper than any suite: no stack overflow
        {deep, "not a JSON object"},
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"x\":" + deep + ",\"test_vectors\":[]", "t.json:1:"},
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"test_vectors\":[],\"test_vectors\":[]}",
         "given twice"},
        {"{\"name\":\"a\",\"codec\":\"H.264\",\"test_vectors\":[" + many_vectors + "]}",
         "more than 20000 test vectors"},
    };
    for (const Case &k : cases) {
        CheckFlusterSuite s;
        // Starts empty, so a refusal that writes no message fails the comparisons below instead of
        // reading stray bytes.
        char why[1024] = "";
        // Only the first 80 characters are printed on failure, since some of these texts run to
        // hundreds of thousands.
        EXPECT_EQ(-1, parse(k.text, &s, why, sizeof why)) << k.text.substr(0, 80);
        EXPECT_EQ(0, strncmp(why, "t.json", 6)) << why;
        EXPECT_NE(nullptr, strstr(why, k.has)) << k.text.substr(0, 80) << " -> " << why;
        // s was not initialised, so the parser itself must have set the count to zero and the
        // pointer to null. That is why no free follows a refusal.
        EXPECT_EQ(0u, s.vector_count);
        EXPECT_EQ(nullptr, s.vectors);
    }
}

// Random damage to a good suite: every result is either a suite or a
// message, never a crash (ASan runs this too).
TEST(CheckFluster, DamagedSuitesNeverCrash) {
    // A fixed seed gives the same damage on each run with the same C library; the seed and round
    // in a failure message are enough to find the text again.
    const unsigned seed = 1414;
    srand(seed);
    const std::string base = good_suite;
    // Mostly characters that mean something to a JSON reader, plus a raw newline and the byte
    // 0x80, which is not valid UTF-8 on its own. The picks use sizeof minus 1 to leave out the
    // closing NUL.
    const char tokens[] = "{}[],:\"\\ 0\n\x80u";
    for (int round = 0; round < 3000; round++) {
        std::string text = base;
        int edits = 1 + rand() % 4;
        for (int e = 0; e < edits; e++) {
            size_t at = (size_t)rand() % text.size();
            switch (rand() % 3) {
            case 0:
                text[at] = tokens[rand() % (sizeof tokens - 1)];
                break;
            case 1:
                // Removes one to eight bytes; std::string::erase stops at the end of the text, so
                // a position near the end needs no check.
                text.erase(at, 1 + (size_t)rand() % 8);
                break;
            default:
                text.insert(at, 1, tokens[rand() % (sizeof tokens - 1)]);
                break;
            }
            // The next edit takes a remainder by text.size(), which must not be zero.
            if (text.empty())
                text.push_back('x'); // not = "x": GCC 12 warns on that (-Wrestrict)
        }
        CheckFlusterSuite s;
        char why[1024] = "";
        int r = parse(text, &s, why, sizeof why);
        // Damage may leave a valid suite, for instance when it only alters a description, so both
        // outcomes are accepted. A suite that parses must still have a name.
        if (r == 0) {
            EXPECT_STRNE("", s.name) << "seed " << seed << " round " << round;
            check_fluster_free(&s);
        } else {
            EXPECT_EQ(0, strncmp(why, "t.json", 6)) << "seed " << seed << " round " << round;
        }
    }
}

TEST(CheckFluster, LoadReadsFilesAndNamesTheUnreadable) {
    CheckFlusterSuite s;
    char why[1024];
    ASSERT_EQ(0, check_fluster_load(ZENDRAL_SAMPLES_DIR "/zendral-samples-mpeg2.json", &s, why,
                                    sizeof why))
        << why;
    EXPECT_EQ(2u, s.vector_count);
    check_fluster_free(&s);
    // s was freed above and is used again here; each load starts afresh and does not need it
    // cleared.
    EXPECT_EQ(-1, check_fluster_load("/nonexistent/suite.json", &s, why, sizeof why));
    EXPECT_NE(nullptr, strstr(why, "/nonexistent/suite.json")) << why;
    // a folder is no suite file
    EXPECT_EQ(-1, check_fluster_load(ZENDRAL_SAMPLES_DIR, &s, why, sizeof why));
    // On Linux fopen can open a folder for reading and only the read then fails, so the failure
    // has to be reported for a folder too and not taken for an empty file.
    EXPECT_NE(nullptr, strstr(why, "cannot be opened")) << why;
}

TEST(CheckFluster, CheckableVectors) {
    const char *md5 = "00112233445566778899aabbccddeeff";
    // kind is expected only where ok is 1, and reason_has only where it is 0. The last three rows
    // give results that are empty, one digit short at 31, and 32 long but ending in "g", which is
    // no hex digit.
    struct Case {
        const char *codec, *format, *result;
        int ok;
        uint32_t kind;
        const char *reason_has;
    } cases[] = {
        {"H.264", "yuv420p", md5, 1, 0, ""},
        {"MPEG2_VIDEO", "yuv420p", md5, 1, 3, ""},
        {"VC1", "yuv420p", md5, 1, 1, ""},
        {"MPEG1_VIDEO", "yuv420p", md5, 1, 2, ""},
        {"H.265", "yuv420p", md5, 0, 0, "codec H.265"},
        {"h.264", "yuv420p", md5, 0, 0, "codec h.264"}, // Fluster's names are exact
        {"H.264", "yuv420p10le", md5, 0, 0, "output format yuv420p10le"},
        {"H.264", "gray", md5, 0, 0, "output format gray"},
        {"H.264", "yuv420p", "", 0, 0, "not an MD5"},
        {"H.264", "yuv420p", "00112233445566778899aabbccddeef", 0, 0, "not an MD5"},
        {"H.264", "yuv420p", "00112233445566778899aabbccddeefg", 0, 0, "not an MD5"},
    };
    for (const Case &k : cases) {
        CheckFlusterSuite s = {};
        CheckFlusterVector v = {};
        snprintf(s.codec, sizeof s.codec, "%s", k.codec);
        snprintf(v.output_format, sizeof v.output_format, "%s", k.format);
        snprintf(v.result, sizeof v.result, "%s", k.result);
        // 99 is none of the expected kinds, so a call that accepts the vector without setting its
        // kind fails the comparison below.
        uint32_t kind = 99;
        char reason[512] = "";
        EXPECT_EQ(k.ok, check_fluster_checkable(&s, &v, &kind, reason, sizeof reason))
            << k.codec << " " << k.format << " " << k.result;
        if (k.ok)
            EXPECT_EQ(k.kind, kind) << k.codec;
        else
            EXPECT_NE(nullptr, strstr(reason, k.reason_has)) << reason;
    }
}

// Makes a one-byte file. The function returns void because ASSERT_TRUE returns without a value; a
// failure ends this helper only, and the calling test goes on.
void touch(const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    fputs("x", f);
    fclose(f);
}

TEST(CheckFluster, InputsFoundInFlusterLayoutOrBesideTheSuite) {
    std::string root = check_test_dir("input");
    std::string res = root + "/resources";
    // The resources layout is suite name, then vector name, then input file: SUITE/v1/v1.264. v1
    // exists only there, v2 only beside the suite file, and v3 in neither place.
    std::filesystem::create_directories(res + "/SUITE/v1");
    touch(res + "/SUITE/v1/v1.264");
    touch(root + "/v2.264");
    // This file is never created; its path alone tells where "beside the suite" is.
    std::string json = root + "/suite.json";
    CheckFlusterSuite s = {};
    snprintf(s.name, sizeof s.name, "SUITE");
    CheckFlusterVector v1 = {}, v2 = {}, v3 = {}, bad = {};
    snprintf(v1.name, sizeof v1.name, "v1");
    snprintf(v1.input_file, sizeof v1.input_file, "v1.264");
    snprintf(v2.name, sizeof v2.name, "v2");
    snprintf(v2.input_file, sizeof v2.input_file, "v2.264");
    snprintf(v3.name, sizeof v3.name, "v3");
    snprintf(v3.input_file, sizeof v3.input_file, "v3.264");
    // The input file named here does exist beside the suite, so a lookup that merely skipped the
    // resources folder would succeed. The vector must be refused for its name.
    snprintf(bad.name, sizeof bad.name, "..");
    snprintf(bad.input_file, sizeof bad.input_file, "v2.264");
    // The message gets twice the room of a path because a failed search names both places it
    // tried, as the v3 check below requires.
    char out[4096], why[8192];
    ASSERT_EQ(0, check_fluster_input_path(json.c_str(), res.c_str(), &s, &v1, out, sizeof out, why,
                                          sizeof why))
        << why;
    EXPECT_EQ(res + "/SUITE/v1/v1.264", out);
    // not under the resources: beside the suite file
    ASSERT_EQ(0, check_fluster_input_path(json.c_str(), res.c_str(), &s, &v2, out, sizeof out, why,
                                          sizeof why))
        << why;
    EXPECT_EQ(root + "/v2.264", out);
    // With no resources folder the search goes straight to the suite's own folder and finds the
    // same file as before.
    ASSERT_EQ(
        0, check_fluster_input_path(json.c_str(), NULL, &s, &v2, out, sizeof out, why, sizeof why));
    EXPECT_EQ(-1, check_fluster_input_path(json.c_str(), res.c_str(), &s, &v3, out, sizeof out, why,
                                           sizeof why));
    EXPECT_NE(nullptr, strstr(why, "SUITE/v3/v3.264")) << why;
    EXPECT_NE(nullptr, strstr(why, (root + "/v3.264").c_str())) << why;
    // a vector named ".." must not climb out of the resources folder
    EXPECT_EQ(-1, check_fluster_input_path(json.c_str(), res.c_str(), &s, &bad, out, sizeof out,
                                           why, sizeof why));
    EXPECT_NE(nullptr, strstr(why, "no folder name")) << why;
    check_test_remove(root);
}

// The hash of a tiny odd-sized picture, built by hand in yuv420p: the last
// chroma column and row count, the pitch's pad bytes do not.
TEST(CheckFluster, WholeOutputMd5IsYuv420pOfEveryPicture) {
    // With a width and height of 3, yuv420p rounds the chroma up to 2 by 2, so a picture is 9 + 4
    // + 4 = 17 bytes. The pitch of 8 leaves pad bytes after each row of both planes.
    const uint32_t w = 3, h = 3, pitch = 8;
    uint8_t luma[pitch * h], chroma[pitch * 2];
    // Pad bytes keep 0xEE while each sample is written over, so hashing any of the padding would
    // change the digest.
    memset(luma, 0xEE, sizeof luma);
    memset(chroma, 0xEE, sizeof chroma);
    std::vector<uint8_t> planar;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            planar.push_back(luma[y * pitch + x] = (uint8_t)(10 * y + x));
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 2; x++) {
            // NV12 stores the two chroma samples of a position side by side: for x = 1, y = 1 they
            // go to bytes 10 and 11 as 103 and 203.
            chroma[y * pitch + 2 * x] = (uint8_t)(100 + 2 * y + x);
            chroma[y * pitch + 2 * x + 1] = (uint8_t)(200 + 2 * y + x);
        }
    // Takes the pairs apart into the planar order, first 100 to 103 and then 200 to 203; plane
    // picks the first or second byte of each pair.
    for (int plane = 0; plane < 2; plane++)
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < 2; x++)
                planar.push_back(chroma[y * pitch + 2 * x + plane]);
    // two pictures: the hash runs over the whole output
    std::vector<uint8_t> both = planar;
    // The expected hash covers 34 bytes in one run, not a hash per picture, so the accumulator
    // must carry its state from one add call to the next.
    both.insert(both.end(), planar.begin(), planar.end());
    Md5State md5;
    md5_init(&md5);
    md5_update(&md5, both.data(), both.size());
    uint8_t digest[16];
    // 32 hex digits and the closing NUL.
    char want[33], got[33];
    md5_final(&md5, digest);
    md5_hex(digest, want);
    CheckFlusterMd5 acc;
    check_fluster_md5_begin(&acc);
    check_fluster_md5_add_nv12(&acc, luma, pitch, chroma, pitch, w, h);
    check_fluster_md5_add_nv12(&acc, luma, pitch, chroma, pitch, w, h);
    check_fluster_md5_end(&acc, got);
    EXPECT_STREQ(want, got);
    EXPECT_EQ(2u, acc.pictures);
    // The same output from chroma split beforehand, with the luma rows
    // `pitch` apart and, for the one call, back to back.
    const uint8_t *split = planar.data() + w * h;
    // Beginning again must clear both the hash state and the count; otherwise the digest would
    // differ and pictures would read 4 instead of 2.
    check_fluster_md5_begin(&acc);
    check_fluster_md5_add_planar(&acc, luma, pitch, split, w, h);
    // Here the luma also comes from planar, with a pitch equal to the width and so no padding, and
    // must hash the same as the padded rows in the call before. The chroma has no pitch argument:
    // its two planes lie back to back, 4 bytes each.
    check_fluster_md5_add_planar(&acc, planar.data(), w, split, w, h);
    check_fluster_md5_end(&acc, got);
    EXPECT_STREQ(want, got);
    EXPECT_EQ(2u, acc.pictures);
}

} // namespace
