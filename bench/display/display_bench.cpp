// Display benchmarks.
//
//   table build      BuildColourTables, against memset of the same 48 MiB
//   conversion       ConvertPicture of a 1920 x 1080 picture (both stages,
//                    no drawing), smooth and noisy, against
//                      - a plain scalar loop: per pixel, NV12 straight to
//                        BGR through the same tables, three lookups;
//                      - the same plain loop over tables without huge pages;
//                      - libyuv's NV12ToRGB24 (when installed);
//                    and zendral-check's row-by-row form against it.
//
// After the runs, every figure is printed again with its ratio to the anchor
// measured in the same run.
#include "display/bgr_rows.h"
#include "display/colour_tables.h"
#include "display/frame_convert.h"
#include "display/picture_convert.h"
#include "display/yuy2_rows.h"
#include "wire/shared_block.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#if defined(DISPLAY_BENCH_LIBYUV)
#include <libyuv/convert_argb.h>
#endif

namespace {

const uint32_t kW = 1920, kH = 1080, kPitch = 1920;
// Each figure is the fastest of this many runs: the machine is shared, and
// the fastest run is the one least disturbed by other work.
const int kReps = 5;

// One shared block per content kind, made once.
SharedBlock *g_smooth;
SharedBlock *g_noise;
// Copies of the tables in plain heap memory (no huge-page advice).
uint8_t *g_plain_r, *g_plain_g, *g_plain_b;
// Output of the plain loops and of libyuv.
std::vector<uint8_t> g_out(PICTURE_PIXELS_SIZE + 64);

uint32_t xorshift(uint32_t &s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Smooth: slow waves in all three planes, like sky or a wall in a real
// picture. Noisy: every byte random, the worst case for the table lookups.
SharedBlock *make_picture(bool smooth) {
    SharedBlock *b = (SharedBlock *)calloc(1, sizeof(SharedBlock));
    b->FrameHeader = {kW, kH, kPitch, 0};
    uint8_t *luma = b->PictureArea, *chroma = luma + kH * kPitch;
    uint32_t s = 2026;
    for (uint32_t y = 0; y < kH; y++) {
        for (uint32_t x = 0; x < kPitch; x++) {
            double v = 0.5 + 0.25 * sin(x / 150.0) + 0.25 * cos(y / 110.0);
            luma[y * kPitch + x] = smooth ? (uint8_t)(16 + 219 * v) : (uint8_t)xorshift(s);
        }
    }
    for (uint32_t y = 0; y < kH / 2; y++) {
        for (uint32_t x = 0; x < kPitch; x += 2) {
            double cb = 128 + 60 * sin((x + 2.0 * y) / 400.0);
            double cr = 128 + 60 * cos((x - 2.0 * y) / 330.0);
            chroma[y * kPitch + x] = smooth ? (uint8_t)cb : (uint8_t)xorshift(s);
            chroma[y * kPitch + x + 1] = smooth ? (uint8_t)cr : (uint8_t)xorshift(s);
        }
    }
    return b;
}

void setup_once() {
    if (g_smooth)
        return;
    BuildColourTables();
    g_smooth = make_picture(true);
    g_noise = make_picture(false);
    g_plain_r = (uint8_t *)malloc(CT_TABLE_ENTRIES);
    g_plain_g = (uint8_t *)malloc(CT_TABLE_ENTRIES);
    g_plain_b = (uint8_t *)malloc(CT_TABLE_ENTRIES);
    memcpy(g_plain_r, ColourTables.R, CT_TABLE_ENTRIES);
    memcpy(g_plain_g, ColourTables.G, CT_TABLE_ENTRIES);
    memcpy(g_plain_b, ColourTables.B, CT_TABLE_ENTRIES);
}

// ---- table build -------------------------------------------------------------

void BM_Memset48MiB(benchmark::State &state) {
    setup_once();
    for (auto _ : state) {
        memset(ColourTables.R, 0, CT_TABLE_ENTRIES);
        memset(ColourTables.G, 0, CT_TABLE_ENTRIES);
        memset(ColourTables.B, 0, CT_TABLE_ENTRIES);
        benchmark::ClobberMemory();
    }
    BuildColourTables();
}
BENCHMARK(BM_Memset48MiB)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kReps);

void BM_BuildColourTables(benchmark::State &state) {
    setup_once();
    for (auto _ : state) {
        BuildColourTables();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildColourTables)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kReps);

// ---- conversion ----------------------------------------------------------------

SharedBlock *picture_for(const benchmark::State &state) {
    return state.range(0) ? g_noise : g_smooth;
}

// The straightforward per-pixel form: NV12 straight to bottom-up BGR, three
// lookups per pixel, no intermediate rows.
void plain_loop(const SharedBlock *b, const uint8_t *R, const uint8_t *G, const uint8_t *B,
                uint8_t *out) {
    const uint32_t w = b->FrameHeader.Width, h = b->FrameHeader.Height, p = b->FrameHeader.Pitch;
    const uint8_t *luma = b->PictureArea, *chroma = luma + (size_t)h * p;
    const uint32_t stride = bitmap_stride(w);
    for (uint32_t i = 0; i < h; i++) {
        const uint8_t *yrow = luma + (size_t)i * p, *crow = chroma + (size_t)(i / 2) * p;
        uint8_t *dst = out + (size_t)(h - 1 - i) * stride;
        for (uint32_t j = 0; j < w; j++) {
            uint32_t idx =
                ((uint32_t)yrow[j] << 16) | ((uint32_t)crow[j & ~1u] << 8) | crow[(j & ~1u) + 1];
            dst[3 * j] = B[idx];
            dst[3 * j + 1] = G[idx];
            dst[3 * j + 2] = R[idx];
        }
    }
}

void BM_PlainScalarLoop(benchmark::State &state) {
    setup_once();
    const SharedBlock *b = picture_for(state);
    for (auto _ : state) {
        plain_loop(b, ColourTables.R, ColourTables.G, ColourTables.B, g_out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainScalarLoop)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kReps);

void BM_PlainScalarLoopNoHugePages(benchmark::State &state) {
    setup_once();
    const SharedBlock *b = picture_for(state);
    for (auto _ : state) {
        plain_loop(b, g_plain_r, g_plain_g, g_plain_b, g_out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainScalarLoopNoHugePages)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kReps);

void BM_ConvertPicture(benchmark::State &state) {
    setup_once();
    const SharedBlock *b = picture_for(state);
    for (auto _ : state) {
        ConvertPicture(b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvertPicture)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kReps);

// zendral-check's form: the same conversion row by row over one work row.
void BM_ConvertByRows(benchmark::State &state) {
    setup_once();
    const SharedBlock *b = picture_for(state);
    static uint8_t row_work[2 * PICTURE_MAX_WIDTH];
    PlatBitmapHeader bh;
    const PcBuffers out = {row_work, sizeof row_work, PC_WORK_ROW, g_out.data(), g_out.size(), &bh};
    for (auto _ : state) {
        pc_convert(&b->FrameHeader, b->PictureArea, PICTURE_AREA_SIZE, &out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvertByRows)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kReps);

// The two stages alone, to show where the time goes.
void BM_FirstStageOnly(benchmark::State &state) {
    setup_once();
    const SharedBlock *b = picture_for(state);
    for (auto _ : state) {
        BuildYuy2Rows(b->PictureArea, b->PictureArea + kH * kPitch, kW, kH, kPitch, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FirstStageOnly)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kReps);

void BM_SecondStageOnly(benchmark::State &state) {
    setup_once();
    const SharedBlock *b = picture_for(state);
    BuildYuy2Rows(b->PictureArea, b->PictureArea + kH * kPitch, kW, kH, kPitch, 0);
    const uint32_t stride = bitmap_stride(kW);
    for (auto _ : state) {
        for (uint32_t r = 0; r < kH; r++)
            bgr_row(Yuy2WorkBuffer + (size_t)(kH - 1 - r) * 2 * kW, g_out.data() + r * stride, kW,
                    0, &ColourTables);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SecondStageOnly)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kReps);

#if defined(DISPLAY_BENCH_LIBYUV)
void BM_LibyuvNV12ToRGB24(benchmark::State &state) {
    setup_once();
    const SharedBlock *b = picture_for(state);
    const uint32_t stride = bitmap_stride(kW);
    for (auto _ : state) {
        // Negative height: bottom-up, like the bitmap.
        libyuv::NV12ToRGB24(b->PictureArea, kPitch, b->PictureArea + kH * kPitch, kPitch,
                            g_out.data(), (int)stride, (int)kW, -(int)kH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LibyuvNV12ToRGB24)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(kReps);
#endif

// "BM_X/0/min_time:0.200/repeats:5" -> "BM_X/0".
std::string base_name(const std::string &name) {
    size_t at = name.find("/min_time:");
    if (at == std::string::npos)
        at = name.find("/repeats:");
    return at == std::string::npos ? name : name.substr(0, at);
}

// Shows the median of each benchmark's repetitions and keeps the fastest
// repetition's time per iteration, in seconds, by name.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown;
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                shown.push_back(r);
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0)
                continue;
            std::string name = base_name(r.benchmark_name());
            double t = r.real_accumulated_time / (double)r.iterations;
            auto at = seconds.find(name);
            if (at == seconds.end() || t < at->second)
                seconds[name] = t;
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }
    std::map<std::string, double> seconds;
};

void print_ratio(const RatioReporter &rep, const char *what, const std::string &name,
                 const std::string &anchor, const char *how) {
    auto a = rep.seconds.find(name), b = rep.seconds.find(anchor);
    if (a == rep.seconds.end() || b == rep.seconds.end()) {
        printf("  %-44s skipped (not measured)\n", what);
        return;
    }
    printf("  %-44s %9.3f ms vs %9.3f ms  ratio %.2fx %s\n", what, a->second * 1e3, b->second * 1e3,
           how[0] == 'f' ? b->second / a->second : a->second / b->second, how);
}

// Interleaved pairs: the figure and its anchor run one after the other,
// `rounds` times, and the fastest of each is kept. On a shared machine the
// load changes from second to second; taking turns exposes both to the same.
typedef void (*BenchFn)(int content);

double time_once(BenchFn fn, int content) {
    auto t0 = std::chrono::steady_clock::now();
    fn(content);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

void paired(const char *what, BenchFn fn, BenchFn anchor, int content, int rounds,
            const char *target) {
    double best = 1e9, best_anchor = 1e9;
    for (int r = 0; r < rounds; r++) {
        double a = time_once(fn, content), b = time_once(anchor, content);
        best = a < best ? a : best;
        best_anchor = b < best_anchor ? b : best_anchor;
    }
    printf("  %-44s %9.3f ms vs %9.3f ms  ratio %.2fx%s\n", what, best * 1e3, best_anchor * 1e3,
           best_anchor / best, target);
}

void run_build(int) {
    BuildColourTables();
}
void run_memset(int) {
    memset(ColourTables.R, 0, CT_TABLE_ENTRIES);
    memset(ColourTables.G, 0, CT_TABLE_ENTRIES);
    memset(ColourTables.B, 0, CT_TABLE_ENTRIES);
    benchmark::ClobberMemory();
}
void run_convert(int content) {
    ConvertPicture(content ? g_noise : g_smooth);
}
void run_plain(int content) {
    plain_loop(content ? g_noise : g_smooth, ColourTables.R, ColourTables.G, ColourTables.B,
               g_out.data());
}
void run_plain_no_huge(int content) {
    plain_loop(content ? g_noise : g_smooth, g_plain_r, g_plain_g, g_plain_b, g_out.data());
}
#if defined(DISPLAY_BENCH_LIBYUV)
void run_libyuv(int content) {
    const SharedBlock *b = content ? g_noise : g_smooth;
    libyuv::NV12ToRGB24(b->PictureArea, kPitch, b->PictureArea + kH * kPitch, kPitch, g_out.data(),
                        (int)bitmap_stride(kW), (int)kW, -(int)kH);
}
#endif

void print_paired_ratios(void) {
    setup_once();
    printf("\nInterleaved ratios (fastest of N alternating runs; >1 means the first is faster):\n");
    // The build leaves the tables filled: memset runs first in each pair.
    double best_build = 1e9, best_memset = 1e9;
    for (int r = 0; r < 15; r++) {
        double m = time_once(run_memset, 0), b = time_once(run_build, 0);
        best_memset = m < best_memset ? m : best_memset;
        best_build = b < best_build ? b : best_build;
    }
    printf("  %-44s %9.3f ms vs %9.3f ms  ratio %.2fx slower (target <= 3x)\n",
           "table build vs memset 48 MiB", best_build * 1e3, best_memset * 1e3,
           best_build / best_memset);
    const char *kinds[2] = {"smooth", "noisy"};
    for (int k = 0; k < 2; k++) {
        printf(" %s 1920x1080:\n", kinds[k]);
        int rounds = k ? 8 : 25;
        paired("conversion vs plain scalar loop", run_convert, run_plain, k, rounds,
               k ? "" : " (target >= 1.3x)");
        paired("conversion vs plain loop, no huge pages", run_convert, run_plain_no_huge, k, rounds,
               "");
#if defined(DISPLAY_BENCH_LIBYUV)
        paired("conversion vs libyuv NV12ToRGB24", run_convert, run_libyuv, k, rounds, "");
#else
        printf("  %-44s skipped (libyuv not installed)\n", "conversion vs libyuv NV12ToRGB24");
#endif
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\nRatios (same run, fastest of %d repetitions each):\n", kReps);
    print_ratio(rep, "table build / memset 48 MiB", "BM_BuildColourTables", "BM_Memset48MiB",
                "slower (target <= 3x)");
    const char *kinds[2] = {"smooth", "noisy"};
    for (int k = 0; k < 2; k++) {
        // Built by appending: GCC 12 warns (-Wrestrict, a false positive) on
        // "literal" + std::string temporaries.
        std::string arg = "/";
        arg += std::to_string(k);
        std::string conv = "BM_ConvertPicture" + arg;
        printf(" %s 1920x1080:\n", kinds[k]);
        print_ratio(rep, "conversion vs plain scalar loop", conv, "BM_PlainScalarLoop" + arg,
                    k == 0 ? "faster (target >= 1.3x)" : "faster");
        print_ratio(rep, "conversion vs plain loop, no huge pages", conv,
                    "BM_PlainScalarLoopNoHugePages" + arg, "faster");
        print_ratio(rep, "conversion vs libyuv NV12ToRGB24", conv, "BM_LibyuvNV12ToRGB24" + arg,
                    "faster");
        print_ratio(rep, "row-by-row conversion vs conversion", "BM_ConvertByRows" + arg, conv,
                    "faster");
        print_ratio(rep, "first stage share of conversion", "BM_FirstStageOnly" + arg, conv,
                    "of the time");
        print_ratio(rep, "second stage share of conversion", "BM_SecondStageOnly" + arg, conv,
                    "of the time");
    }
    print_paired_ratios();
    benchmark::Shutdown();
    return 0;
}
