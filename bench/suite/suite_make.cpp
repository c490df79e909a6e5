// The suite benchmark's realistic suite (suite_make.h).
#include "bench/suite/suite_make.h"

#include "tests/support/read_file.h"

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace {

struct Size {
    uint32_t w, h;
};

// The sizes a vector may have, small ones as common as large ones.
const Size kSizes[] = {{16, 16},   {48, 32},   {96, 64},    {176, 144},  {320, 240},
                       {352, 288}, {480, 272}, {640, 360},  {640, 480},  {720, 480},
                       {720, 576}, {960, 540}, {1280, 720}, {1920, 1080}};
// The lengths a vector may have, in pictures.
const uint32_t kLengths[] = {1, 2, 3, 5, 8, 10, 16, 25, 30, 50, 60, 100};
// A randomly drawn vector has at most this many pixels in all (1080p x 60):
// the long ones are the few listed below.
const uint64_t kMaxDrawnPixels = 1920ull * 1080ull * 60ull;

struct Profile {
    // The tag becomes part of the vector's name, and so of its folder, its file and the unescaped
    // JSON of write_suites; plain letters, digits and hyphens keep all of these valid.
    const char *tag;
    const char *options; // ffmpeg's options for it, split at spaces
    int interlaced;
};

// The order matters here and in kMpeg2: Long::profile is an index into these tables (6 is
// high-mbaff), and list_codec draws an index too, so inserting or moving an entry changes which
// options a vector gets.
const Profile kH264[] = {
    {"base", "-c:v libx264 -profile:v baseline", 0},
    {"main-cavlc", "-c:v libx264 -profile:v main -x264-params cabac=0:bframes=2", 0},
    {"main", "-c:v libx264 -profile:v main -x264-params bframes=3:b-pyramid=normal", 0},
    {"high", "-c:v libx264 -profile:v high -x264-params bframes=3:ref=4", 0},
    {"high-cavlc", "-c:v libx264 -profile:v high -x264-params cabac=0:weightp=2:ref=3", 0},
    {"high-slices", "-c:v libx264 -profile:v high -x264-params slices=4", 0},
    {"high-mbaff", "-c:v libx264 -profile:v high -x264-params tff=1", 1},
};
const Profile kMpeg2[] = {
    {"mp", "-c:v mpeg2video -g 15 -bf 2", 0},
    {"mp-vlc", "-c:v mpeg2video -g 12 -bf 2 -intra_vlc 1 -alternate_scan 1", 0},
    {"mp-tff", "-c:v mpeg2video -g 15 -bf 2 -flags +ildct+ilme -top 1", 1},
};

// The few long vectors: {codec, quick, size, pictures, profile index, noisy,
// place, quality}; the largest sits near the suite's end, as a suite in name
// order may have it.
struct Long {
    // quick is compared for equality with the caller's flag, so an entry belongs to either the
    // quick list or the full one, not to both.
    int codec, quick;
    Size size;
    uint32_t pictures, profile;
    int noisy;
    uint32_t at_percent; // its place in its codec's list
    uint32_t quality;    // libx264's -crf (mpeg2video's -q:v is a sixth of it)
};
// These entries bypass kMaxDrawnPixels: 1920x1080 with 300 pictures is five times what a drawn
// vector may have.
const Long kLong[] = {
    {SUITE_H264, 0, {1280, 720}, 300, 2, 0, 20, 23},
    {SUITE_H264, 0, {720, 576}, 300, 6, 1, 45, 24},
    {SUITE_H264, 0, {1920, 1080}, 120, 0, 0, 70, 22},
    {SUITE_H264, 0, {1920, 1080}, 300, 3, 1, 95, 27},
    {SUITE_H264, 1, {1280, 720}, 300, 3, 0, 90, 20},
    {SUITE_MPEG2, 0, {720, 576}, 300, 2, 1, 40, 24},
    {SUITE_MPEG2, 0, {1920, 1080}, 300, 0, 0, 90, 24},
    {SUITE_MPEG2, 1, {720, 576}, 150, 2, 1, 80, 24},
};

// A fixed pseudo-random sequence (the list is the same on every run).
uint32_t draw(uint64_t *state, uint32_t below) {
    *state = *state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the result comes from the
    // top 31 bits. below must not be 0.
    return (uint32_t)(*state >> 33) % below;
}

// Appends to out and leaves what is there. There is no quoting, so an option's value can't contain
// a space, and two spaces in a row would give an empty argument.
void split_into(const char *words, SuiteArgs *out) {
    const std::string s = words;
    for (size_t at = 0; at < s.size();) {
        size_t end = s.find(' ', at);
        end = end == std::string::npos ? s.size() : end;
        out->push_back(s.substr(at, end - at));
        at = end + 1;
    }
}

// Fills in what follows from the choice alone. The input path is set later by suite_make, the MD5
// and the byte count by read_truth.
SuiteVector vector_of(int codec, uint32_t index, Size size, uint32_t pictures, const Profile &p,
                      int noisy, uint32_t quality) {
    SuiteVector v;
    v.codec = codec;
    v.width = size.w;
    v.height = size.h;
    v.pictures = pictures;
    // The index is padded to three digits so that name order equals list order: index 7 of H.264
    // with tag main, 320x240 and 30 pictures gives avc-007-main-320x240-30.
    v.name = std::string(codec == SUITE_H264 ? "avc-" : "m2v-") + (index < 100 ? "0" : "") +
             (index < 10 ? "0" : "") + std::to_string(index) + "-" + p.tag + "-" +
             std::to_string(size.w) + "x" + std::to_string(size.h) + "-" + std::to_string(pictures);
    v.source = "testsrc2=size=" + std::to_string(size.w) + "x" + std::to_string(size.h) +
               ":rate=25" + (noisy ? ",noise=alls=10:allf=t" : "");
    split_into(p.options, &v.encoder);
    // The raw stream format comes last because encode_all puts the output file right after these
    // arguments. A drawn quality of 18 to 33 becomes a -q:v of 3 to 5 for MPEG-2.
    if (codec == SUITE_H264)
        v.encoder.insert(v.encoder.end(),
                         {"-preset", "veryfast", "-crf", std::to_string(quality), "-f", "h264"});
    else
        v.encoder.insert(v.encoder.end(),
                         {"-q:v", std::to_string(quality / 6), "-f", "mpeg2video"});
    return v;
}

// One codec's drawn vectors with its long ones put in their places.
void list_codec(int codec, uint32_t count, int quick, uint64_t *state,
                std::vector<SuiteVector> *out) {
    const Profile *profiles = codec == SUITE_H264 ? kH264 : kMpeg2;
    const uint32_t profile_count =
        codec == SUITE_H264 ? sizeof kH264 / sizeof kH264[0] : sizeof kMpeg2 / sizeof kMpeg2[0];
    // The quick list leaves out the last two sizes, 1280x720 and 1920x1080, so the largest ones
    // must stay at the end of kSizes.
    const uint32_t sizes = sizeof kSizes / sizeof kSizes[0] - (quick ? 2 : 0);
    std::vector<const Long *> longs;
    for (const Long &l : kLong)
        if (l.codec == codec && l.quick == quick)
            longs.push_back(&l);
    for (uint32_t i = 0; i < count; i++) {
        const Long *l = NULL;
        // With 150 vectors, 95 percent is 95 * 149 / 100 = index 141. If two long vectors land on
        // the same index, the later one in kLong wins and the other is dropped.
        for (const Long *c : longs)
            if (i == c->at_percent * (count - 1) / 100)
                l = c;
        // Drawn before the test for a long vector, so each index uses up at least this one number.
        // A drawn vector takes four more: size, length, profile and noise. Adding or reordering a
        // draw changes everything after it in the list.
        const uint32_t quality = 18 + draw(state, 16);
        if (l) {
            out->push_back(
                vector_of(codec, i, l->size, l->pictures, profiles[l->profile], l->noisy, quality));
            continue;
        }
        const Size size = kSizes[draw(state, sizes)];
        uint32_t pictures = kLengths[draw(state, sizeof kLengths / sizeof kLengths[0])];
        // Only 1920x1080 with 100 pictures exceeds the limit with the present tables, and it is
        // halved to 50; 60 pictures meet the limit exactly and stay.
        while (pictures > 1 && (uint64_t)size.w * size.h * pictures > kMaxDrawnPixels)
            pictures /= 2;
        const Profile &p = profiles[draw(state, profile_count)];
        out->push_back(vector_of(codec, i, size, pictures, p, draw(state, 3) == 0, quality));
    }
}

// The list as text: the cache is made again when it changes.
std::string signature(const std::vector<SuiteVector> &list) {
    // This first line is part of the compared text. The arguments that encode_all adds itself are
    // not in the signature, so after a change to them this line has to change too, or old caches
    // stay in use.
    std::string s = "suite_bench realistic suite 2\n";
    for (const SuiteVector &v : list) {
        s += v.name + " " + v.source;
        for (const std::string &a : v.encoder)
            s += " " + a;
        s += "\n";
    }
    return s;
}

int write_text(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    const int ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the test so that the file is closed even after a short write; it also
    // reports data that could not be flushed.
    return fclose(f) == 0 && ok ? 0 : -1;
}

int make_dirs(const std::string &path) {
    // Makes each parent in turn, as mkdir -p does: "/a/b" makes "/a", then "/a/b". Starting at 1
    // skips the leading slash, and a folder that exists already is no error.
    for (size_t at = 1; at <= path.size(); at++)
        if (at == path.size() || path[at] == '/')
            if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
                return -1;
    return 0;
}

std::string ext_of(int codec) {
    return codec == SUITE_H264 ? "264" : "m2v";
}

// Encodes every vector, then decodes each with ffmpeg -threads 1 once for
// both truths (the whole output's MD5 and the framemd5 lines).
int encode_all(SuiteSet *set, uint32_t jobs, std::string *why) {
    std::vector<SuiteArgs> enc, truth;
    // The largest first, so that no long encoding is left to run alone at the end.
    std::vector<const SuiteVector *> order;
    // These pointers go into set->vectors, which must not grow or shrink while they are in use.
    for (const SuiteVector &v : set->vectors)
        order.push_back(&v);
    std::stable_sort(order.begin(), order.end(), [](const SuiteVector *a, const SuiteVector *b) {
        return (uint64_t)a->width * a->height * a->pictures >
               (uint64_t)b->width * b->height * b->pictures;
    });
    for (const SuiteVector *vp : order) {
        const SuiteVector &v = *vp;
        const std::string folder = set->resources + "/" + suite_name(v.codec) + "/" + v.name;
        if (make_dirs(folder) != 0) {
            *why = "cannot make " + folder;
            return -1;
        }
        // ffmpeg applies options to the next file named, so -f lavfi before -i describes the
        // generated source, while -threads 2 and what follows it belong to the encoder's output.
        SuiteArgs e = {"ffmpeg",
                       "-nostdin",
                       "-loglevel",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       v.source,
                       "-frames:v",
                       std::to_string(v.pictures),
                       "-threads",
                       "2",
                       "-pix_fmt",
                       "yuv420p"};
        e.insert(e.end(), v.encoder.begin(), v.encoder.end());
        e.push_back(v.input);
        enc.push_back(e);
        // One decoding feeds two outputs, and the output options are repeated because they hold
        // for one output only. passthrough keeps ffmpeg from duplicating or dropping pictures to
        // fit a frame rate. The two hashes use different layouts, yuv420p for the whole and nv12
        // for each picture, so they can't be compared with each other.
        truth.push_back({"ffmpeg",
                         "-nostdin",
                         "-loglevel",
                         "error",
                         "-y",
                         "-threads",
                         "1",
                         "-i",
                         v.input,
                         "-fps_mode",
                         "passthrough",
                         "-pix_fmt",
                         "yuv420p",
                         "-f",
                         "md5",
                         v.input + ".md5",
                         "-fps_mode",
                         "passthrough",
                         "-pix_fmt",
                         "nv12",
                         "-f",
                         "framemd5",
                         v.input + ".framemd5"});
    }
    const std::string log = set->dir + "/make.log";
    // The decodings read the files the encodings write, so the first pool has to finish before the
    // second starts; after a failed encoding the second isn't run at all.
    if (suite_pool(enc, jobs, log).failed || suite_pool(truth, jobs, log).failed) {
        *why = "ffmpeg failed on a vector (see " + log + ")";
        return -1;
    }
    return 0;
}

// The vectors' MD5s from their .md5 files; -1 when one is missing.
int read_truth(SuiteSet *set) {
    for (SuiteVector &v : set->vectors) {
        const std::string out = test_read_file(v.input + ".md5");
        const size_t at = out.find("MD5=");
        // 36 is the four characters of "MD5=" and the 32 hex digits after them, so a file cut
        // short counts as missing.
        if (at == std::string::npos || out.size() < at + 36)
            return -1;
        v.md5 = out.substr(at + 4, 32);
        struct stat s;
        // A stream that can't be examined gets a size of 0 and does not make the call fail.
        v.bytes = stat(v.input.c_str(), &s) == 0 ? (long long)s.st_size : 0;
    }
    return 0;
}

// Needs the MD5s in set->vectors, as they are written as the expected results; read_truth must
// have succeeded before.
int write_suites(SuiteSet *set) {
    for (int c = 0; c < SUITE_CODECS; c++) {
        std::string json = std::string("{\"name\": \"") + suite_name(c) + "\", \"codec\": \"" +
                           (c == SUITE_H264 ? "H.264" : "MPEG2_VIDEO") +
                           "\", \"description\": \"suite_bench's realistic suite\", "
                           "\"test_vectors\": [\n";
        int first = 1;
        for (const SuiteVector &v : set->vectors) {
            if (v.codec != c)
                continue;
            const std::string file = v.name + "." + ext_of(c);
            // The comma goes in front of each entry but the first, since JSON allows none after
            // the last.
            json += std::string(first ? "" : ",\n") + "{\"name\": \"" + v.name +
                    "\", \"source\": \"" + file + "\", \"source_checksum\": \"0\", " +
                    "\"input_file\": \"" + file + "\", \"output_format\": \"yuv420p\", " +
                    "\"result\": \"" + v.md5 + "\"}";
            first = 0;
        }
        json += "]}\n";
        if (write_text(set->suite_json[c], json) != 0)
            return -1;
    }
    // Debian 12's Fluster knows no MPEG-2 codec: its folder has the H.264 suite only.
    return write_text(set->fluster_dir + "/" + suite_name(SUITE_H264) + ".json",
                      test_read_file(set->suite_json[SUITE_H264]));
}

} // namespace

const char *suite_name(int codec) {
    return codec == SUITE_H264 ? "BENCH-REAL-H264" : "BENCH-REAL-MPEG2";
}

std::vector<SuiteVector> suite_list(int quick) {
    std::vector<SuiteVector> list;
    // The fixed seed gives the same list on each run. Both codecs draw from one state, so a change
    // in the number of H.264 draws also changes the MPEG-2 vectors.
    uint64_t state = 29;
    list_codec(SUITE_H264, quick ? 30 : 150, quick, &state, &list);
    list_codec(SUITE_MPEG2, quick ? 12 : 60, quick, &state, &list);
    return list;
}

// Fills set with the paths and vectors, then makes the files only if the cache doesn't match.
// Returns 0 on success, or -1 with the reason in why. quick should be 0 or 1, since list_codec
// compares it with the entries of kLong.
int suite_make(const std::string &cache, int quick, uint32_t jobs, SuiteSet *set,
               std::string *why) {
    set->dir = cache + (quick ? "/quick" : "/full");
    set->resources = set->dir + "/res";
    set->fluster_dir = set->dir + "/suites-fluster";
    for (int c = 0; c < SUITE_CODECS; c++)
        set->suite_json[c] = set->dir + "/suites/" + suite_name(c) + ".json";
    set->vectors = suite_list(quick);
    for (SuiteVector &v : set->vectors)
        v.input = set->resources + "/" + suite_name(v.codec) + "/" + v.name + "/" + v.name + "." +
                  ext_of(v.codec);
    const std::string stamp = set->dir + "/made", sign = signature(set->vectors);
    // A matching stamp isn't enough: the MD5 files must be readable too, or everything is made
    // again. On a hit made_s is left as the caller had it, and the JSON files are not rewritten.
    if (test_read_file(stamp) == sign && read_truth(set) == 0)
        return 0;
    const double t0 = suite_now_s();
    // The stamp goes before any work starts and is written again as the very last step, so a run
    // that fails or is interrupted leaves none and the next run starts over.
    remove(stamp.c_str());
    if (make_dirs(set->dir + "/suites") != 0 || make_dirs(set->fluster_dir) != 0) {
        *why = "cannot make " + set->dir;
        return -1;
    }
    if (encode_all(set, jobs, why) != 0)
        return -1;
    // The order counts: read_truth supplies the results that write_suites puts in the JSON, and
    // the stamp follows only when both have succeeded.
    if (read_truth(set) != 0 || write_suites(set) != 0 || write_text(stamp, sign) != 0) {
        *why = "cannot write the suite files under " + set->dir;
        return -1;
    }
    set->made_s = suite_now_s() - t0;
    return 0;
}
