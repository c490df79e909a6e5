// The suite benchmark: zendral-check on a realistic suite it makes for
// itself (suite_make.h: H.264 of every profile and MPEG-2, 16 x 16 to
// 1080p, 1 to 300 pictures), each figure against its anchor measured in the
// same run:
//   -j N --server-cmd "zendral-server --threads auto" (N = the cores, the
//     server as README's -j example starts it) against the decoding limit
//     (the vectors' single-thread decoding CPU, ffmpeg -threads 1 without
//     its start-up, over the cores), goal at most 1.25x, and against the
//     checking limit: the largest of the costliest vector's whole-output
//     MD5 on one core (a Fluster suite's expectation is one MD5 chain per
//     vector) and the decoding CPU with every vector's whole-output MD5 CPU
//     over the cores, the MD5 timed with the check's own hash in this run;
//   the same against Fluster -j N (Debian's fluster, its FFmpeg-H.264
//     decoder), goal at most 0.25x;
//   one server as the README starts it against Fluster -j 1, goal 0.25x;
//   MPEG-2 -j N against ffmpeg run per vector as Fluster runs a decoder
//     (Debian 12's Fluster has no MPEG-2 decoder), goal 0.25x;
//   the -j runs again with each vector named on its own and checked
//     against the .framemd5 beside it (one MD5 per picture, no chain),
//     against the decoding limit and the decoding and MD5 CPU over the
//     cores;
//   100 copies of a 3-picture vector against one of 300 pictures on one
//     server, the medians of five pairs in turn, goal 2x;
//   zendral-check's CPU against its server's in the one-server run;
//   the verdicts: the -j runs' JUnit files against the one-server runs',
//     vector by vector (timing aside), which must be the same.
//
//   suite_bench [--quick] [--cache DIR] [--jobs N] [--make-jobs N] [--threads N|auto]
//               [--runs N] [--no-fluster] [--keep]
// (--quick: the small suite for CI, about a fifth of the full one;
// --cache: where the suite is made, default the build's bench/suite/cache;
// --jobs: default the online CPUs; --make-jobs: encoders at a time while
// the suite is made, default 8; --no-fluster: leave the Fluster runs out;
// --threads: the server's, default auto; --runs: the -j runs of each codec,
// the fastest counts (the one the machine's other load disturbed least),
// default 3; --keep: keep the run's folder of logs and JUnit files.)
#include "bench/bench_server.h"
#include "bench/suite/suite_make.h"
#include "bench/suite/suite_proc.h"
#include "hash/md5.h"
#include "tests/support/read_file.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Options {
    int quick = 0, fluster = 1, keep = 0;
    std::string cache = ZENDRAL_SUITE_CACHE;
    uint32_t jobs = (uint32_t)sysconf(_SC_NPROCESSORS_ONLN), make_jobs = 8, runs = 3;
    std::string threads = "auto"; // the server's --threads
};

Options g_o; // the command line

// One zendral-check run: its wall time, its CPU and its server's (one
// server only), its exit code and its JUnit file.
struct Check {
    double wall = 0, check_cpu = 0, server_cpu = 0;
    int code = -1;
    std::string junit;
};

std::string g_dir; // this run's temporary folder (logs, JUnit files, outputs)

SuiteArgs suite_args(const SuiteSet &set, int codec) {
    return {"--fluster-suite", set.suite_json[codec], "--resources", set.resources};
}

// The same vectors named one by one: each is checked against the
// `.framemd5` beside it, one MD5 per picture instead of one over the whole
// output, so no vector's hashing is a chain on one core.
SuiteArgs picture_truth_args(const SuiteSet &set, int codec) {
    SuiteArgs args;
    for (const SuiteVector &v : set.vectors)
        if (v.codec == codec)
            args.push_back(v.input);
    return args;
}

// zendral-check against one server started as the README starts it.
Check check_serial(const SuiteArgs &args, const std::string &tag) {
    Check c;
    const std::string session = "bench-suite-" + std::to_string(getpid());
    pid_t server = bench_server_start(session.c_str(), {"--threads", g_o.threads});
    if (server < 0)
        return c;
    setenv("KOBJ_SESSION", session.c_str(), 1);
    c.junit = g_dir + "/" + tag + ".xml";
    SuiteArgs argv = {ZENDRAL_CHECK_PATH, "--quiet", "--junit", c.junit};
    argv.insert(argv.end(), args.begin(), args.end());
    c.wall = suite_run(argv, g_dir + "/check.log", &c.code, &c.check_cpu);
    unsetenv("KOBJ_SESSION");
    kill(server, SIGTERM);
    suite_finish(server, &c.server_cpu);
    return c;
}

// zendral-check -j N with N servers of its own.
Check check_jobs(const SuiteArgs &args, uint32_t jobs, const std::string &tag) {
    Check c;
    c.junit = g_dir + "/" + tag + ".xml";
    const std::string server = std::string(ZENDRAL_SERVER_PATH) + " --threads " + g_o.threads;
    SuiteArgs argv = {ZENDRAL_CHECK_PATH, "--quiet", "-j",      std::to_string(jobs),
                      "--server-cmd",     server,    "--junit", c.junit};
    argv.insert(argv.end(), args.begin(), args.end());
    c.wall = suite_run(argv, g_dir + "/check.log", &c.code, &c.check_cpu);
    return c;
}

// Fluster -j jobs on the H.264 suite: its wall time, or -1 when it failed
// or did not pass every vector (then it is no anchor).
double fluster_run(const SuiteSet &set, uint32_t jobs, size_t vectors) {
    int code = 0;
    const std::string log = g_dir + "/fluster-" + std::to_string(jobs) + ".log";
    const double t = suite_run({"fluster", "-tsd", set.fluster_dir, "-r", set.resources, "-o",
                                g_dir + "/fluster-out", "run", "-d", "FFmpeg-H.264", "-ts",
                                suite_name(SUITE_H264), "-j", std::to_string(jobs), "-q"},
                               log, &code, NULL);
    const std::string all =
        "Ran " + std::to_string(vectors) + "/" + std::to_string(vectors) + " tests successfully";
    if (code == 0 && test_read_file(log).find(all) != std::string::npos)
        return t;
    fprintf(stderr, "suite_bench: Fluster -j %u failed or did not pass every vector (see %s)\n",
            jobs, log.c_str());
    return -1;
}

// ffmpeg once per vector of `codec`, as Fluster's FFmpeg decoder runs it:
// its default threads, the raw yuv420p output into a file, then the file's
// MD5 as Fluster takes it (md5sum).
double ffmpeg_per_vector(const SuiteSet &set, int codec, uint32_t jobs) {
    std::vector<SuiteArgs> cmds, sums;
    for (const SuiteVector &v : set.vectors)
        if (v.codec == codec) {
            const std::string out = g_dir + "/out-" + v.name + ".yuv";
            cmds.push_back({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", v.input,
                            "-fps_mode", "passthrough", "-vf", "format=pix_fmts=yuv420p", "-f",
                            "rawvideo", out});
            sums.push_back({"md5sum", out});
        }
    const SuitePool decode = suite_pool(cmds, jobs, g_dir + "/ffmpeg.log");
    const SuitePool hash = suite_pool(sums, jobs, g_dir + "/md5sum.log");
    for (const SuiteArgs &s : sums)
        remove(s[1].c_str());
    return decode.failed || hash.failed ? -1 : decode.wall + hash.wall;
}

// Every vector decoded by ffmpeg -threads 1 into nothing: its CPU, less
// ffmpeg's own start-up (the least CPU of three runs on the smallest
// vector), into each vector's decode_cpu.
int measure_decoding(SuiteSet *set, uint32_t jobs) {
    std::vector<SuiteArgs> cmds;
    size_t smallest = 0;
    for (size_t i = 0; i < set->vectors.size(); i++) {
        const SuiteVector &v = set->vectors[i];
        cmds.push_back({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", v.input,
                        "-f", "null", "-"});
        if (v.bytes < set->vectors[smallest].bytes)
            smallest = i;
    }
    const SuitePool start =
        suite_pool({cmds[smallest], cmds[smallest], cmds[smallest]}, 1, g_dir + "/ffmpeg.log");
    const SuitePool all = suite_pool(cmds, jobs, g_dir + "/ffmpeg.log");
    double least = start.cpu[0];
    for (double c : start.cpu)
        least = c < least ? c : least;
    for (size_t i = 0; i < set->vectors.size(); i++)
        set->vectors[i].decode_cpu = all.cpu[i] > least ? all.cpu[i] - least : 0;
    return start.failed || all.failed ? -1 : 0;
}

// The decoding limit of `codec`'s vectors on `jobs` cores, in s.
double decoding_limit(const SuiteSet &set, int codec, uint32_t jobs, double *cpu) {
    *cpu = 0;
    for (const SuiteVector &v : set.vectors)
        *cpu += v.codec == codec ? v.decode_cpu : 0;
    return *cpu / jobs;
}

// The check's MD5 on one core, in bytes per second: the best of three
// passes over a buffer larger than the caches.
double md5_rate(void) {
    const size_t size = 64u << 20;
    std::vector<uint8_t> buffer(size);
    for (size_t i = 0; i < size; i++)
        buffer[i] = (uint8_t)(i * 2654435761u >> 13);
    double best = 0;
    for (int pass = 0; pass < 3; pass++) {
        Md5State st;
        uint8_t digest[16];
        const double t0 = suite_now_s();
        md5_init(&st);
        md5_update(&st, buffer.data(), size);
        md5_final(&st, digest);
        const double rate = (double)size / (suite_now_s() - t0);
        best = rate > best ? rate : best;
    }
    return best;
}

// The bytes of a vector's whole output: the sizes in the framemd5 lines
// beside it (ffmpeg -threads 1's pictures).
long long output_bytes(const SuiteVector &v) {
    const std::string lines = test_read_file(v.input + ".framemd5");
    long long total = 0;
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        end = end == std::string::npos ? lines.size() : end;
        long long column[5] = {0, 0, 0, 0, 0};
        if (lines[at] != '#' &&
            sscanf(lines.c_str() + at, "%lld, %lld, %lld, %lld, %lld", &column[0], &column[1],
                   &column[2], &column[3], &column[4]) == 5)
            total += column[4];
        at = end + 1;
    }
    return total;
}

// The checking limit of `codec`'s vectors on `jobs` cores, in s: no run
// ends before the costliest vector's MD5 chain (*chain, one core), nor
// before the decoding CPU and every vector's MD5 CPU (*hash) spread over
// the cores.
double checking_limit(const SuiteSet &set, int codec, uint32_t jobs, double rate, double *chain,
                      double *hash) {
    double decoding = 0;
    *chain = *hash = 0;
    for (const SuiteVector &v : set.vectors)
        if (v.codec == codec) {
            const double md5 = (double)output_bytes(v) / rate;
            *chain = md5 > *chain ? md5 : *chain;
            *hash += md5;
            decoding += v.decode_cpu;
        }
    const double spread = (decoding + *hash) / jobs;
    return spread > *chain ? spread : *chain;
}

// The verdict lines of a JUnit file: each testcase's name and classname,
// and its failure, error or skipped element, the times left out.
std::vector<std::string> verdict_lines(const std::string &path) {
    std::vector<std::string> lines;
    const std::string xml = test_read_file(path);
    for (size_t at = 0; at < xml.size();) {
        size_t end = xml.find('\n', at);
        end = end == std::string::npos ? xml.size() : end;
        std::string line = xml.substr(at, end - at);
        at = end + 1;
        const size_t time = line.find(" time=\"");
        if (line.find("<testcase ") != std::string::npos && time != std::string::npos)
            line.erase(time, line.find('"', time + 7) + 1 - time);
        if (line.find("<testcase ") != std::string::npos ||
            line.find("<failure") != std::string::npos ||
            line.find("<error") != std::string::npos || line.find("<skipped") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// Prints how the serial run's verdicts compare with each -j run's; 1 when
// every one is the same.
int same_verdicts(const char *what, const Check &serial, const std::vector<Check> &runs) {
    const std::vector<std::string> a = verdict_lines(serial.junit);
    int same = !a.empty() && !runs.empty();
    for (const Check &jobs : runs) {
        const std::vector<std::string> b = verdict_lines(jobs.junit);
        size_t differ = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
        for (size_t i = 0; i < a.size() && i < b.size(); i++)
            differ += a[i] != b[i];
        same &= differ == 0 && serial.code == jobs.code;
        if (differ != 0 || serial.code != jobs.code)
            printf("verdicts of %s differ from the serial run's: %zu lines, exit code %d (%d)\n",
                   jobs.junit.c_str(), differ, jobs.code, serial.code);
    }
    printf("verdicts, %-48s %s (%zu lines, exit code %d, %zu -j runs)\n", what,
           same ? "the same" : "DIFFER", a.size(), serial.code, runs.size());
    return same;
}

// 1 when every run ended with exit code 0 (every vector passed), said.
int all_passed(const char *what, const std::vector<Check> &runs) {
    int passed = !runs.empty();
    for (const Check &c : runs)
        passed &= c.code == 0;
    printf("verdicts, %-48s %s (%zu runs)\n", what,
           passed ? "every vector passed" : "NOT ALL PASSED", runs.size());
    return passed;
}

// The -j run of `codec`, o.runs times: every run (for the verdicts).
std::vector<Check> check_jobs_runs(const SuiteArgs &args, const std::string &tag) {
    std::vector<Check> runs;
    for (uint32_t r = 0; r < g_o.runs; r++)
        runs.push_back(check_jobs(args, g_o.jobs, tag + "-" + std::to_string(r + 1)));
    return runs;
}

// The fastest of the runs, and every run's time after `what`.
Check fastest(const char *what, const std::vector<Check> &runs) {
    Check best = runs[0];
    printf("%s, each run:", what);
    for (const Check &c : runs) {
        printf(" %.3f s", c.wall);
        best = c.wall < best.wall ? c : best;
    }
    printf("\n");
    return best;
}

// The machine's load (the kernel's 1- and 5-minute averages of runnable
// tasks): the figures are only as good as the cores were free.
void print_load(const char *when) {
    const std::string load = test_read_file("/proc/loadavg");
    printf("suite_bench: load average (1 and 5 minutes) %s: %.*s\n", when,
           (int)load.find(' ', load.find(' ') + 1), load.c_str());
}

void figure(const char *what, double seconds) {
    if (seconds < 0)
        printf("%-58s   failed\n", what);
    else
        printf("%-58s %8.3f s\n", what, seconds);
}

void ratio(const char *what, double a, double b, double goal) {
    if (a <= 0 || b <= 0) {
        printf("%-58s n/a\n", what);
        return;
    }
    if (goal <= 0) {
        printf("%-58s %7.3fx\n", what, a / b);
        return;
    }
    printf("%-58s %7.3fx  (goal at most %.2fx)%s\n", what, a / b, goal,
           a / b <= goal ? "" : "  MISSED");
}

int parse(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; i++) {
        const int next = i + 1 < argc;
        if (strcmp(argv[i], "--quick") == 0)
            o->quick = 1;
        else if (strcmp(argv[i], "--no-fluster") == 0)
            o->fluster = 0;
        else if (strcmp(argv[i], "--keep") == 0)
            o->keep = 1;
        else if (strcmp(argv[i], "--cache") == 0 && next)
            o->cache = argv[++i];
        else if (strcmp(argv[i], "--jobs") == 0 && next)
            o->jobs = (uint32_t)atoi(argv[++i]);
        else if (strcmp(argv[i], "--threads") == 0 && next)
            o->threads = argv[++i];
        else if (strcmp(argv[i], "--make-jobs") == 0 && next)
            o->make_jobs = (uint32_t)atoi(argv[++i]);
        else if (strcmp(argv[i], "--runs") == 0 && next)
            o->runs = (uint32_t)atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: suite_bench [--quick] [--cache DIR] [--jobs N] "
                            "[--make-jobs N] [--threads N|auto] [--runs N] [--no-fluster] "
                            "[--keep]\n");
            return -1;
        }
    }
    o->jobs = o->jobs ? o->jobs : 1;
    o->make_jobs = o->make_jobs ? o->make_jobs : 1;
    o->runs = o->runs ? o->runs : 1;
    return 0;
}

// Describes the suite: counts, sizes, pictures, bytes, the time making it took.
void describe(const SuiteSet &set, const Options &o) {
    uint32_t count[SUITE_CODECS] = {0, 0}, pictures[SUITE_CODECS] = {0, 0};
    long long bytes[SUITE_CODECS] = {0, 0}, largest = 0;
    for (const SuiteVector &v : set.vectors) {
        count[v.codec]++;
        pictures[v.codec] += v.pictures;
        bytes[v.codec] += v.bytes;
        largest = v.bytes > largest ? v.bytes : largest;
    }
    printf("suite_bench: the %s realistic suite in %s: %u H.264 vectors (%u pictures, %.1f MB), "
           "%u MPEG-2 (%u pictures, %.1f MB), 16x16 to %s, 1 to 300 pictures, the largest "
           "vector %.1f MB; -j %u on %ld online CPUs\n",
           o.quick ? "quick" : "full", set.dir.c_str(), count[0], pictures[0], bytes[0] / 1e6,
           count[1], pictures[1], bytes[1] / 1e6, o.quick ? "1280x720" : "1920x1080", largest / 1e6,
           o.jobs, sysconf(_SC_NPROCESSORS_ONLN));
    if (set.made_s > 0)
        printf("suite_bench: made the suite in %.1f s (%u encoders at a time)\n", set.made_s,
               o.make_jobs);
    else
        printf("suite_bench: the suite was made before (delete %s to make it again)\n",
               set.dir.c_str());
}

// The median of `values` (not empty).
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// 100 copies of a 3-picture vector against one of 300 pictures, in turn
// FIXED_COST_RUNS times: the medians count (a single pair moves by a
// quarter with the machine's other load).
#define FIXED_COST_RUNS 5
void fixed_cost(void) {
    const std::string v3 = g_dir + "/v3.264", v300 = g_dir + "/v300.264";
    std::vector<SuiteArgs> enc;
    for (const auto &v : {std::make_pair(v3, "3"), std::make_pair(v300, "300")})
        enc.push_back({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=320x240:rate=25", "-frames:v", v.second, "-c:v", "libx264",
                       "-preset", "fast", "-f", "h264", v.first});
    if (suite_pool(enc, 2, g_dir + "/ffmpeg.log").failed) {
        printf("100 x 3 pictures: ffmpeg failed\n");
        return;
    }
    SuiteArgs copies = {"--no-compare", "--kind", "avc"};
    for (int i = 0; i < 100; i++)
        copies.push_back(v3);
    std::vector<double> many, one;
    printf("one server: 100 x 3 pictures / 1 x 300 pictures, each pair:");
    for (int r = 0; r < FIXED_COST_RUNS; r++) {
        many.push_back(check_serial(copies, "copies").wall);
        one.push_back(check_serial({"--no-compare", "--kind", "avc", v300}, "long").wall);
        printf(" %.3f/%.3f s", many.back(), one.back());
    }
    printf("\n");
    figure("one server: 100 x 3 pictures (median)", median(many));
    figure("one server: 1 x 300 pictures (median)", median(one));
    ratio("100 copies of 3 pictures / one of 300 pictures", median(many), median(one), 2.0);
}

} // namespace

int main(int argc, char **argv) {
    if (parse(argc, argv, &g_o) != 0)
        return 2;
    setvbuf(stdout, NULL, _IOLBF, 0); // each line as it comes, into a file too
    const Options &o = g_o;
    char tmpl[] = "/tmp/suite-bench-XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (!made)
        return 1;
    g_dir = made;
    SuiteSet set;
    std::string why;
    if (suite_make(o.cache, o.quick, o.make_jobs, &set, &why) != 0) {
        fprintf(stderr, "suite_bench: %s\n", why.c_str());
        if (system(("rm -rf " + g_dir).c_str()) != 0)
            fprintf(stderr, "suite_bench: %s could not be removed\n", g_dir.c_str());
        return 1;
    }
    describe(set, o);
    print_load("before the runs");
    if (measure_decoding(&set, o.jobs) != 0)
        fprintf(stderr, "suite_bench: ffmpeg -threads 1 failed on a vector\n");
    double cpu264 = 0, cpu_m2 = 0;
    const double limit264 = decoding_limit(set, SUITE_H264, o.jobs, &cpu264);
    const double limit_m2 = decoding_limit(set, SUITE_MPEG2, o.jobs, &cpu_m2);
    const double rate = md5_rate();
    double chain264 = 0, hash264 = 0, chain_m2 = 0, hash_m2 = 0;
    const double check264 = checking_limit(set, SUITE_H264, o.jobs, rate, &chain264, &hash264);
    const double check_m2 = checking_limit(set, SUITE_MPEG2, o.jobs, rate, &chain_m2, &hash_m2);
    const std::vector<Check> j264s = check_jobs_runs(suite_args(set, SUITE_H264), "jobs-h264");
    const Check s264 = check_serial(suite_args(set, SUITE_H264), "serial-h264");
    const std::vector<Check> jm2s = check_jobs_runs(suite_args(set, SUITE_MPEG2), "jobs-mpeg2");
    const Check sm2 = check_serial(suite_args(set, SUITE_MPEG2), "serial-mpeg2");
    const double ffm2 = ffmpeg_per_vector(set, SUITE_MPEG2, o.jobs);
    const std::vector<Check> p264s =
        check_jobs_runs(picture_truth_args(set, SUITE_H264), "pic-h264");
    const std::vector<Check> pm2s =
        check_jobs_runs(picture_truth_args(set, SUITE_MPEG2), "pic-mpeg2");
    size_t h264_count = 0;
    for (const SuiteVector &v : set.vectors)
        h264_count += v.codec == SUITE_H264;
    const double fln = o.fluster ? fluster_run(set, o.jobs, h264_count) : -1;
    const double fl1 = o.fluster ? fluster_run(set, 1, h264_count) : -1;
    print_load("after the runs");
    printf("H.264 single-thread decoding CPU %.2f s, MPEG-2 %.2f s (ffmpeg -threads 1, "
           "start-up left out)\n",
           cpu264, cpu_m2);
    printf("MD5 (%s) on one core %.0f MB/s; whole-output MD5 CPU: H.264 %.2f s (the costliest "
           "vector %.2f s), MPEG-2 %.2f s (%.2f s)\n",
           md5_form_name(), rate / 1e6, hash264, chain264, hash_m2, chain_m2);
    const Check j264 = fastest("H.264 -j N", j264s), jm2 = fastest("MPEG-2 -j N", jm2s);
    const Check p264 = fastest("H.264 -j N, per-picture truths", p264s);
    const Check pm2 = fastest("MPEG-2 -j N, per-picture truths", pm2s);
    const double spread264 = (cpu264 + hash264) / o.jobs, spread_m2 = (cpu_m2 + hash_m2) / o.jobs;
    figure("H.264 decoding limit (that CPU / -j cores)", limit264);
    figure("H.264 checking limit (costliest MD5, or all CPU / cores)", check264);
    figure("H.264 zendral-check -j N --server-cmd (the fastest run)", j264.wall);
    figure("H.264 zendral-check, one server", s264.wall);
    figure("H.264 Fluster FFmpeg-H.264 -j N", fln);
    figure("H.264 Fluster FFmpeg-H.264 -j 1", fl1);
    figure("MPEG-2 decoding limit", limit_m2);
    figure("MPEG-2 checking limit", check_m2);
    figure("MPEG-2 zendral-check -j N --server-cmd (the fastest run)", jm2.wall);
    figure("MPEG-2 zendral-check, one server", sm2.wall);
    figure("MPEG-2 ffmpeg per vector -j N (as Fluster runs it)", ffm2);
    figure("H.264 -j N, each vector against its .framemd5", p264.wall);
    figure("MPEG-2 -j N, each vector against its .framemd5", pm2.wall);
    ratio("H.264 -j N / the decoding limit", j264.wall, limit264, 1.25);
    ratio("H.264 -j N / the checking limit", j264.wall, check264, 0);
    ratio("H.264 -j N / Fluster -j N", j264.wall, fln, 0.25);
    ratio("H.264 one server / Fluster -j 1", s264.wall, fl1, 0.25);
    ratio("MPEG-2 -j N / ffmpeg per vector -j N", jm2.wall, ffm2, 0.25);
    ratio("MPEG-2 -j N / the decoding limit", jm2.wall, limit_m2, 1.25);
    ratio("MPEG-2 -j N / the checking limit", jm2.wall, check_m2, 0);
    // Per-picture truths have no chain: their limit is the decoding and
    // hashing CPU spread over the cores.
    ratio("H.264 -j N, .framemd5 / the decoding limit", p264.wall, limit264, 0);
    ratio("H.264 -j N, .framemd5 / decoding + MD5 CPU over cores", p264.wall, spread264, 0);
    ratio("MPEG-2 -j N, .framemd5 / ffmpeg per vector -j N", pm2.wall, ffm2, 0);
    ratio("MPEG-2 -j N, .framemd5 / decoding + MD5 CPU over cores", pm2.wall, spread_m2, 0);
    printf("%-58s %7.3fx\n", "zendral-check CPU / server CPU (one server, H.264)",
           s264.server_cpu > 0 ? s264.check_cpu / s264.server_cpu : 0.0);
    const int same = same_verdicts("H.264 -j N against one server", s264, j264s) &
                     same_verdicts("MPEG-2 -j N against one server", sm2, jm2s) &
                     all_passed("H.264 -j N, per-picture truths", p264s) &
                     all_passed("MPEG-2 -j N, per-picture truths", pm2s);
    fixed_cost();
    if (o.keep)
        printf("suite_bench: the run's logs and JUnit files are in %s\n", g_dir.c_str());
    else if (system(("rm -rf " + g_dir).c_str()) != 0)
        return 1;
    return same ? 0 : 1;
}
