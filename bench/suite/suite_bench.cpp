// A suite of short vectors, H.264 and MPEG-2, made here with ffmpeg (never
// at build or test time), timed in one run:
//   zendral-check -j 1 (one server) and -j N (N servers of its own),
//   Fluster (Debian's fluster, its FFmpeg-H.264 decoder) -j 1 and -j N on
//   the H.264 vectors (Debian 12's Fluster has no MPEG-2 decoder), and
//   ffmpeg per vector as Fluster runs it (a process per vector, its raw
//   yuv420p output hashed) -j 1 and -j N on every vector;
//   100 copies of a 3-picture vector against one vector of 300 pictures of
//   the same size (zendral-check, one server);
//   zendral-check's CPU time against the server's in the -j 1 run (both
//   from getrusage: wait4 of each process).
// Prints each time and the ratios. Targets: zendral-check -j N at most
// 0.25x Fluster -j N and -j 1 at most 0.25x Fluster -j 1; the 100 copies at
// most 2x the 300-picture vector; zendral-check's CPU at most 0.5x the
// server's.
//
//   suite_bench [--vectors N] [--jobs N] [--keep]
// (--vectors: per codec, default 60; --jobs: default the online CPUs.)
#include "bench/bench_server.h"
#include "tests/support/read_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

double cpu_s(const struct rusage &ru) {
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec * 1e-6;
}

// Starts argv (looked up in PATH) with stdout into out_path (or /dev/null).
pid_t start(const std::vector<std::string> &args, const char *out_path) {
    fflush(NULL); // the child's freopen would write what is buffered again
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(NULL);
        if (!freopen(out_path ? out_path : "/dev/null", "w", stdout) ||
            !freopen("/dev/null", "w", stderr))
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for pid; its exit code (128 + signal), its rusage in *ru.
int finish(pid_t pid, struct rusage *ru) {
    int status = 0;
    struct rusage local;
    while (wait4(pid, &status, 0, ru ? ru : &local) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs every command, `jobs` at a time. Returns the wall time, or -1 when
// one failed.
double run_pool(const std::vector<std::vector<std::string>> &commands,
                const std::vector<std::string> &outs, uint32_t jobs) {
    const double t0 = now_s();
    std::vector<pid_t> running;
    int failed = 0;
    for (size_t i = 0; i < commands.size() || !running.empty();) {
        if (i < commands.size() && running.size() < jobs) {
            running.push_back(start(commands[i], outs.empty() ? NULL : outs[i].c_str()));
            i++;
            continue;
        }
        int status = 0;
        pid_t done = wait(&status);
        for (size_t k = 0; k < running.size(); k++)
            if (running[k] == done)
                running.erase(running.begin() + (long)k);
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    return failed ? -1 : now_s() - t0;
}

double run_one(const std::vector<std::string> &args, const char *out, struct rusage *ru,
               int *code) {
    const double t0 = now_s();
    *code = finish(start(args, out), ru);
    return now_s() - t0;
}

struct Codec {
    const char *suite, *fluster_codec, *ext, *encoder;
};

const Codec kCodecs[] = {
    {"BENCH-H264", "H.264", "264", "-c:v libx264 -preset fast -bf 2 -f h264"},
    {"BENCH-MPEG2", "MPEG2_VIDEO", "m2v", "-c:v mpeg2video -bf 2 -f mpeg2video"},
};

// The vectors of one codec: RES/<suite>/<vector>/<vector>.<ext>, each a
// different stretch of testsrc2 (10 pictures, 320 x 240), and the suite's
// JSON file with their yuv420p MD5s (ffmpeg -f md5).
int make_suite(const std::string &dir, const Codec &c, uint32_t count, uint32_t jobs) {
    std::vector<std::vector<std::string>> enc, md5;
    std::vector<std::string> md5_outs, inputs;
    const std::string res = dir + "/res/" + c.suite;
    mkdir((dir + "/res").c_str(), 0700);
    mkdir(res.c_str(), 0700);
    for (uint32_t i = 0; i < count; i++) {
        const std::string name = std::string(c.suite) + "-" + std::to_string(i);
        mkdir((res + "/" + name).c_str(), 0700);
        const std::string input = res + "/" + name + "/" + name + "." + c.ext;
        inputs.push_back(input);
        std::vector<std::string> e = {"ffmpeg",
                                      "-nostdin",
                                      "-loglevel",
                                      "error",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "testsrc2=size=320x240:rate=25,trim=start_frame=" +
                                          std::to_string(i * 7) + ",setpts=PTS-STARTPTS",
                                      "-frames:v",
                                      "10"};
        std::string codec_args = c.encoder;
        for (size_t at = 0; at < codec_args.size();) {
            size_t end = codec_args.find(' ', at);
            end = end == std::string::npos ? codec_args.size() : end;
            e.push_back(codec_args.substr(at, end - at));
            at = end + 1;
        }
        e.push_back(input);
        enc.push_back(e);
        md5.push_back({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", input, "-pix_fmt",
                       "yuv420p", "-f", "md5", "-"});
        md5_outs.push_back(input + ".md5");
    }
    if (run_pool(enc, {}, jobs) < 0 || run_pool(md5, md5_outs, jobs) < 0)
        return -1;
    std::string json = std::string("{\"name\": \"") + c.suite + "\", \"codec\": \"" +
                       c.fluster_codec + "\", \"description\": \"suite_bench\", " +
                       "\"test_vectors\": [\n";
    for (uint32_t i = 0; i < count; i++) {
        const std::string out = test_read_file(md5_outs[i]);
        const size_t at = out.find("MD5=");
        if (at == std::string::npos)
            return -1;
        const std::string name = std::string(c.suite) + "-" + std::to_string(i);
        json += std::string(i ? ",\n" : "") + "{\"name\": \"" + name + "\", \"source\": \"" + name +
                "." + c.ext + "\", \"source_checksum\": \"0\", \"input_file\": \"" + name + "." +
                c.ext + "\", \"output_format\": \"yuv420p\", \"result\": \"" +
                out.substr(at + 4, 32) + "\"}";
    }
    json += "]}\n";
    FILE *f = fopen((dir + "/suites/" + c.suite + ".json").c_str(), "w");
    if (!f)
        return -1;
    fputs(json.c_str(), f);
    fclose(f);
    return 0;
}

struct Check {
    double wall = 0, check_cpu = 0, server_cpu = 0;
    int code = -1;
};

// zendral-check with `args` against one server of its own (-j 1).
Check check_serial(const std::string &dir, const std::vector<std::string> &args) {
    Check c;
    char session[64];
    snprintf(session, sizeof session, "bench-suite-%d", (int)getpid());
    pid_t server = bench_server_start(session, {"--backend", "av"});
    if (server < 0)
        return c;
    setenv("KOBJ_SESSION", session, 1);
    std::vector<std::string> argv = {ZENDRAL_CHECK_PATH, "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    struct rusage ru;
    c.wall = run_one(argv, (dir + "/check.out").c_str(), &ru, &c.code);
    c.check_cpu = cpu_s(ru);
    unsetenv("KOBJ_SESSION");
    kill(server, SIGTERM);
    finish(server, &ru);
    c.server_cpu = cpu_s(ru);
    return c;
}

// zendral-check -j N with N servers of its own.
Check check_jobs(const std::string &dir, const std::vector<std::string> &args, uint32_t jobs) {
    Check c;
    std::vector<std::string> argv = {
        ZENDRAL_CHECK_PATH,   "--quiet",      "-j",
        std::to_string(jobs), "--server-cmd", std::string(ZENDRAL_SERVER_PATH) + " --backend av"};
    argv.insert(argv.end(), args.begin(), args.end());
    struct rusage ru;
    c.wall = run_one(argv, (dir + "/check.out").c_str(), &ru, &c.code);
    return c;
}

double fluster_run(const std::string &dir, uint32_t jobs) {
    int code = 0;
    struct rusage ru;
    const double t = run_one({"fluster", "-tsd", dir + "/suites-fluster", "-r", dir + "/res", "-o",
                              dir + "/fluster-out", "run", "-d", "FFmpeg-H.264", "-ts",
                              "BENCH-H264", "-j", std::to_string(jobs), "-q"},
                             (dir + "/fluster.out").c_str(), &ru, &code);
    return code == 0 ? t : -1;
}

// Every vector decoded as Fluster's FFmpeg decoder does it: a process per
// vector, its raw yuv420p output in a file (Fluster then hashes the file).
double ffmpeg_per_vector(const std::string &dir, uint32_t count, uint32_t jobs) {
    std::vector<std::vector<std::string>> cmds;
    for (const Codec &c : kCodecs)
        for (uint32_t i = 0; i < count; i++) {
            const std::string name = std::string(c.suite) + "-" + std::to_string(i);
            cmds.push_back({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                            dir + "/res/" + c.suite + "/" + name + "/" + name + "." + c.ext,
                            "-fps_mode", "passthrough", "-vf", "format=pix_fmts=yuv420p", "-f",
                            "rawvideo", dir + "/out-" + name + ".yuv"});
        }
    return run_pool(cmds, {}, jobs);
}

void ratio(const char *what, double a, double b, double goal) {
    if (a <= 0 || b <= 0) {
        printf("%-58s n/a\n", what);
        return;
    }
    printf("%-58s %6.3fx  (goal at most %.2fx)\n", what, a / b, goal);
}

} // namespace

int main(int argc, char **argv) {
    uint32_t count = 60, jobs = (uint32_t)sysconf(_SC_NPROCESSORS_ONLN);
    int keep = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--vectors") == 0 && i + 1 < argc)
            count = (uint32_t)atoi(argv[++i]);
        else if (strcmp(argv[i], "--jobs") == 0 && i + 1 < argc)
            jobs = (uint32_t)atoi(argv[++i]);
        else if (strcmp(argv[i], "--keep") == 0)
            keep = 1;
        else {
            fprintf(stderr, "usage: suite_bench [--vectors N] [--jobs N] [--keep]\n");
            return 2;
        }
    }
    jobs = jobs ? jobs : 1;
    char tmpl[] = "/tmp/suite-bench-XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (!made)
        return 1;
    const std::string dir = made;
    mkdir((dir + "/suites").c_str(), 0700);
    mkdir((dir + "/suites-fluster").c_str(), 0700);
    for (const Codec &c : kCodecs)
        if (make_suite(dir, c, count, jobs) != 0) {
            fprintf(stderr, "suite_bench: making the %s vectors with ffmpeg failed\n", c.suite);
            return 1;
        }
    // Debian 12's Fluster knows no MPEG-2 codec: its folder holds the H.264 suite only.
    const std::string h264 = dir + "/suites/BENCH-H264.json", m2 = dir + "/suites/BENCH-MPEG2.json";
    if (system(("cp " + h264 + " " + dir + "/suites-fluster/").c_str()) != 0)
        return 1;
    const std::vector<std::string> both = {"--fluster-suite", h264,        "--fluster-suite", m2,
                                           "--resources",     dir + "/res"};
    const std::vector<std::string> h264_only = {"--fluster-suite", h264, "--resources",
                                                dir + "/res"};
    printf("suite_bench: %u H.264 and %u MPEG-2 vectors (320 x 240, 10 pictures), -j %u\n", count,
           count, jobs);
    const Check s_all = check_serial(dir, both), j_all = check_jobs(dir, both, jobs);
    const Check s_h264 = check_serial(dir, h264_only), j_h264 = check_jobs(dir, h264_only, jobs);
    const double ff1 = ffmpeg_per_vector(dir, count, 1), ffn = ffmpeg_per_vector(dir, count, jobs);
    const double fl1 = fluster_run(dir, 1), fln = fluster_run(dir, jobs);
    for (const Check *c : {&s_all, &j_all, &s_h264, &j_h264})
        if (c->code != 0)
            fprintf(stderr, "suite_bench: a zendral-check run ended with %d\n", c->code);
    printf("zendral-check -j 1, all vectors        %8.3f s\n", s_all.wall);
    printf("zendral-check -j %-3u all vectors        %8.3f s\n", jobs, j_all.wall);
    printf("ffmpeg per vector -j 1 (as Fluster)    %8.3f s\n", ff1);
    printf("ffmpeg per vector -j %-3u               %8.3f s\n", jobs, ffn);
    printf("zendral-check -j 1, H.264 vectors      %8.3f s\n", s_h264.wall);
    printf("zendral-check -j %-3u H.264 vectors      %8.3f s\n", jobs, j_h264.wall);
    printf("Fluster FFmpeg-H.264 -j 1               %8.3f s%s\n", fl1,
           fl1 < 0 ? " (fluster missing or failed)" : "");
    printf("Fluster FFmpeg-H.264 -j %-3u             %8.3f s\n", jobs, fln);
    ratio("zendral-check -j 1 / Fluster -j 1 (H.264)", s_h264.wall, fl1, 0.25);
    ratio("zendral-check -j N / Fluster -j N (H.264)", j_h264.wall, fln, 0.25);
    ratio("zendral-check -j 1 / ffmpeg per vector -j 1 (all)", s_all.wall, ff1, 0.25);
    ratio("zendral-check -j N / ffmpeg per vector -j N (all)", j_all.wall, ffn, 0.25);
    ratio("zendral-check CPU / server CPU (-j 1, all)", s_all.check_cpu, s_all.server_cpu, 0.5);

    // 100 copies of a 3-picture vector against one of 300 pictures.
    const std::string v3 = dir + "/v3.264", v300 = dir + "/v300.264";
    std::vector<std::vector<std::string>> enc;
    for (const auto &v : {std::make_pair(v3, "3"), std::make_pair(v300, "300")})
        enc.push_back({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=320x240:rate=25", "-frames:v", v.second, "-c:v", "libx264",
                       "-preset", "fast", "-f", "h264", v.first});
    if (run_pool(enc, {}, 2) < 0)
        return 1;
    std::vector<std::string> copies = {"--no-compare", "--kind", "avc"};
    for (int i = 0; i < 100; i++)
        copies.push_back(v3);
    const Check c100 = check_serial(dir, copies);
    const Check c300 = check_serial(dir, {"--no-compare", "--kind", "avc", v300});
    printf("100 x 3 pictures %8.3f s, 1 x 300 pictures %8.3f s\n", c100.wall, c300.wall);
    ratio("100 copies of 3 pictures / one of 300 pictures", c100.wall, c300.wall, 2.0);
    if (!keep && system(("rm -rf " + dir).c_str()) != 0)
        return 1;
    return 0;
}
