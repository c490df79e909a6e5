// zendral-check: Fluster test-suite files (their public JSON form) and the
// whole-output hash their `result` holds.
//
// A suite is one JSON object: "name", "codec", "test_vectors" (an array of
// objects with "name", "input_file", "output_format", "result"; other members
// are ignored). Fluster lays the inputs out as DIR/<suite>/<vector>/<input_file>
// after its download; a suite of one's own keeps them beside the JSON file.
#ifndef ZENDRAL_CHECK_FLUSTER_CHECK_FLUSTER_H
#define ZENDRAL_CHECK_FLUSTER_CHECK_FLUSTER_H

#include "hash/md5.h"
#include "check/model/check_result.h"

#include <stddef.h>
#include <stdint.h>

// Largest suite file read, in bytes; the biggest public suites are a few
// hundred kilobytes.
#define CHECK_FLUSTER_MAX_FILE (64u * 1024u * 1024u)
// Most vectors one suite may hold; the largest public suites hold a few
// thousand.
#define CHECK_FLUSTER_MAX_VECTORS 20000u
// Capacity of the codec and output format strings, with the NUL.
#define CHECK_FLUSTER_WORD_SIZE 64u
// Capacity of a vector's input file name, with the NUL.
#define CHECK_FLUSTER_INPUT_SIZE 1024u

typedef struct CheckFlusterVector {
    char name[CHECK_NAME_SIZE];
    char input_file[CHECK_FLUSTER_INPUT_SIZE]; // relative, no ".." part (checked on load)
    char output_format[CHECK_FLUSTER_WORD_SIZE];
    char result[CHECK_NAME_SIZE]; // as written; lower-cased when it is an MD5
} CheckFlusterVector;

typedef struct CheckFlusterSuite {
    char name[CHECK_NAME_SIZE];
    char codec[CHECK_FLUSTER_WORD_SIZE];
    uint32_t vector_count;
    CheckFlusterVector *vectors; // vector_count entries, owned (check_fluster_free)
} CheckFlusterSuite;

// Reads and parses the suite file at `path`. Memory grows with the vectors
// kept, not with what else the file holds. Returns 0, or -1 with a message
// in `why` that starts with the path and, for malformed JSON, names its line
// ("suite.json:7: ..."); the suite is then empty.
int check_fluster_load(const char *path, CheckFlusterSuite *suite, char *why, size_t why_size);
// The same for text in memory; `source` names it in messages.
int check_fluster_parse(const char *text, size_t length, const char *source,
                        CheckFlusterSuite *suite, char *why, size_t why_size);
void check_fluster_free(CheckFlusterSuite *suite);

// Whether a vector can be checked here. Returns 1 with the stream kind
// (0 H.264, 1 VC-1, 2 MPEG-1, 3 MPEG-2) in *kind, or 0 with the reason it is
// skipped in `reason` (a codec the protocol does not carry, an output format
// other than yuv420p, a result that is no MD5).
int check_fluster_checkable(const CheckFlusterSuite *suite, const CheckFlusterVector *vector,
                            uint32_t *kind, char *reason, size_t reason_size);

// The stream kind a suite's "codec" runs as, or CHECK_KIND_NONE (0xFFFFFFFF)
// for a codec the protocol does not carry.
uint32_t check_fluster_codec_kind(const char *codec);

// Finds the vector's input: RESOURCES/<suite>/<vector>/<input_file> when
// `resources_dir` is not NULL, else (or when that is not there) beside the
// suite file. Returns 0 with the path in `out`, or -1 with what was tried
// in `why` (also when the suite or vector name is no safe folder name).
int check_fluster_input_path(const char *suite_path, const char *resources_dir,
                             const CheckFlusterSuite *suite, const CheckFlusterVector *vector,
                             char *out, size_t out_size, char *why, size_t why_size);

// The MD5 of the whole output in yuv420p: per picture its Y rows, then its
// Cb rows, then its Cr rows, each (width+1)/2 samples wide for chroma.
typedef struct CheckFlusterMd5 {
    Md5State md5;
    uint32_t pictures; // pictures added
} CheckFlusterMd5;

void check_fluster_md5_begin(CheckFlusterMd5 *acc);
// Adds one NV12 picture: `height` luma rows of `width` bytes, `luma_pitch`
// apart; (height+1)/2 rows of (width+1)/2 Cb/Cr pairs, `chroma_pitch` apart.
void check_fluster_md5_add_nv12(CheckFlusterMd5 *acc, const uint8_t *luma, uint32_t luma_pitch,
                                const uint8_t *chroma, uint32_t chroma_pitch, uint32_t width,
                                uint32_t height);
// The same for a picture whose chroma is already split: `planar_chroma`
// holds the (height+1)/2 Cb rows, then as many Cr rows, (width+1)/2 samples
// each, back to back.
void check_fluster_md5_add_planar(CheckFlusterMd5 *acc, const uint8_t *luma, uint32_t luma_pitch,
                                  const uint8_t *planar_chroma, uint32_t width, uint32_t height);
// The lower-case hex digest; begin again before reuse.
void check_fluster_md5_end(CheckFlusterMd5 *acc, char hex[33]);

#endif
