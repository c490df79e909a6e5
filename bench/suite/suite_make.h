// The suite benchmark's realistic suite: H.264 vectors of every profile
// libx264 makes in 8-bit 4:2:0 (baseline; main and high, CAVLC and CABAC;
// B-pyramids, several references, slices, weighted prediction, interlaced
// MBAFF), MPEG-2 vectors (progressive and interlaced), sizes from 16 x 16
// to 1920 x 1080, lengths from 1 to 300 pictures, a few long vectors among
// them. Made with Debian's ffmpeg into a cache folder of the build (never
// at build or test time, never committed) and made again only when its
// list changes. The truth of every vector comes from `ffmpeg -threads 1`:
// the MD5 of its whole yuv420p output in a Fluster suite file (Fluster runs
// it as it stands) and its framemd5 lines (NV12, as zendral-server's
// --framemd5 writes them) beside the vector.
#ifndef ZENDRAL_BENCH_SUITE_SUITE_MAKE_H
#define ZENDRAL_BENCH_SUITE_SUITE_MAKE_H

#include "bench/suite/suite_proc.h"

#include <stdint.h>
#include <string>
#include <vector>

// The suite's two codecs.
enum { SUITE_H264 = 0, SUITE_MPEG2 = 1, SUITE_CODECS = 2 };

struct SuiteVector {
    std::string name; // its folder and file name too
    int codec;        // SUITE_H264 or SUITE_MPEG2
    uint32_t width, height, pictures;
    std::string source;    // the lavfi graph it is encoded from
    SuiteArgs encoder;     // ffmpeg's encoder options
    std::string input;     // the vector's path, once made
    std::string md5;       // the whole yuv420p output's MD5, once made
    double decode_cpu = 0; // ffmpeg -threads 1 decoding it, s of CPU (measured later)
    long long bytes = 0;   // its size
};

struct SuiteSet {
    std::string dir;                      // the cache folder of this size
    std::vector<SuiteVector> vectors;     // H.264 first, then MPEG-2
    std::string suite_json[SUITE_CODECS]; // zendral-check's suite files
    std::string fluster_dir;              // the suite files Fluster runs (H.264 only)
    std::string resources;                // <resources>/<suite>/<vector>/<file>
    double made_s = 0;                    // the time making it took (0: reused)
};

// The suites' names (BENCH-REAL-H264, BENCH-REAL-MPEG2).
const char *suite_name(int codec);

// The vector list of the full size (150 H.264, 60 MPEG-2, up to 1080p and
// 300 pictures) or the quick one (30 and 12, up to 720p), the same on every
// run.
std::vector<SuiteVector> suite_list(int quick);

// Makes the suite under cache/<size> (or finds it made), `jobs` encoders at
// a time. 0, or -1 with a message in *why.
int suite_make(const std::string &cache, int quick, uint32_t jobs, SuiteSet *set, std::string *why);

#endif
