// Conformance run throughput: zendral-server plus zendral-check --compare on
// a 1080p H.264 and a 1080p MPEG-2 stream, against ffmpeg on the same file
// in the same run:
//   decoding alone   ffmpeg -threads 1 -i S -f null -   (the floor of one
//                    decoding thread; goal: the run with the server's
//                    default --threads 1 at most 1.15x of it)
//   framemd5, 1      ffmpeg -threads 1 -i S -pix_fmt nv12 -f framemd5 -
//   framemd5, N      the same with ffmpeg's default threads (goal: the run
//                    with the server at --threads N at most 0.8x of it)
// with the server's and the check's CPU time, and the check's peak RSS
// (goal: under 200 MB). The check alone against the still source, beside
// the copy-plus-MD5 limit, is check_still_bench's.
//
// The streams are made here with ffmpeg (testsrc2 with temporal noise, so
// that the colour lookups meet noisy content; both codecs at 15 Mbit/s, so
// that the decoders' own times are those of common broadcast rates rather
// than of the noise's), in a fresh folder under $TMPDIR, removed afterwards
// unless --keep. Each figure is the fastest of --runs runs: the machine is
// shared.
//
//   conformance_bench [--pictures N] [--runs N] [--threads N]
//                     [--idle-timeout MS] [--keep]
// (--threads N: the server's threads for the second run, default the cores;
// --idle-timeout MS: passed to the check; without it the check ends each
// stream at the server's answer to EndOfStream.)
#include "bench/bench_server.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Stream {
    const char *name, *kind, *file;
    const char *codec_args; // ffmpeg encoder options
};

const Stream kStreams[] = {
    {"H.264 1080p", "avc", "stream.264", "-c:v libx264 -preset fast -b:v 15M -f h264"},
    {"MPEG-2 1080p", "mpeg2", "stream.m2v", "-c:v mpeg2video -b:v 15M -f mpeg2video"},
};

double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

double cpu_s(const struct rusage &ru) {
    return (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec * 1e-6 +
           (double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec * 1e-6;
}

// What one run of a program took.
struct Usage {
    double wall = 0, cpu = 0;
    long rss_kib = 0;
};

// Runs argv, waits, and gives its exit status and usage.
int run(const std::vector<std::string> &args, const char *out_path, Usage *u) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(NULL);
    fflush(stdout); // a child's freopen would write our buffer out again
    double t0 = now_s();
    pid_t pid = fork();
    if (pid == 0) {
        if (out_path) {
            if (!freopen(out_path, "w", stdout))
                _exit(126);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    u->wall = now_s() - t0;
    u->cpu = cpu_s(ru);
    u->rss_kib = ru.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends a server and gives its CPU time in seconds.
double server_stop_cpu(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    return cpu_s(ru);
}

// The fastest of several runs of one set-up, with its CPU times.
struct Best {
    double wall = 1e30, server_cpu = 0, check_cpu = 0;
    long rss_kib = 0;
    int ok = 1;
    void keep(const Usage &check, double server_cpu_s) {
        if (check.wall < wall) {
            wall = check.wall;
            check_cpu = check.cpu;
            server_cpu = server_cpu_s;
        }
        if (check.rss_kib > rss_kib)
            rss_kib = check.rss_kib;
    }
};

// ffmpeg's own figures of a stream.
struct Ffmpeg {
    double decode1 = 1e30, md5_1 = 1e30, md5_n = 1e30;
};

int ffmpeg_round(const std::string &stream, Ffmpeg *f) {
    const std::string md5 = stream + ".framemd5";
    Usage u;
    if (run({"ffmpeg", "-loglevel", "error", "-threads", "1", "-i", stream, "-pix_fmt", "nv12",
             "-fps_mode", "passthrough", "-f", "framemd5", "-"},
            md5.c_str(), &u) != 0) {
        fprintf(stderr, "conformance_bench: ffmpeg framemd5 of %s failed\n", stream.c_str());
        return -1;
    }
    f->md5_1 = u.wall < f->md5_1 ? u.wall : f->md5_1;
    if (run({"ffmpeg", "-loglevel", "error", "-i", stream, "-pix_fmt", "nv12", "-fps_mode",
             "passthrough", "-f", "framemd5", "-"},
            "/dev/null", &u) == 0)
        f->md5_n = u.wall < f->md5_n ? u.wall : f->md5_n;
    if (run({"ffmpeg", "-loglevel", "error", "-threads", "1", "-i", stream, "-f", "null", "-"},
            NULL, &u) == 0)
        f->decode1 = u.wall < f->decode1 ? u.wall : f->decode1;
    return 0;
}

// One run of the check against a server started with `server_args`.
int check_round(const std::vector<std::string> &server_args,
                const std::vector<std::string> &check_args, uint32_t round, Best *best) {
    char session[64];
    snprintf(session, sizeof session, "bench-conf-%d-%u", (int)getpid(), round);
    pid_t server = bench_server_start(session, server_args);
    if (server < 0) {
        fprintf(stderr, "conformance_bench: the server did not get ready\n");
        return -1;
    }
    setenv("KOBJ_SESSION", session, 1);
    std::vector<std::string> args = {ZENDRAL_CHECK_PATH};
    args.insert(args.end(), check_args.begin(), check_args.end());
    Usage u;
    int code = run(args, "/dev/null", &u);
    unsetenv("KOBJ_SESSION");
    double server_cpu = server_stop_cpu(server);
    if (code != 0) {
        fprintf(stderr, "conformance_bench: zendral-check ended with %d\n", code);
        best->ok = 0;
    }
    best->keep(u, server_cpu);
    return 0;
}

struct Settings {
    uint32_t pictures = 250, runs = 1, idle_ms = 0, threads = 0;
    int keep = 0;
};

int parse(int argc, char **argv, Settings *s) {
    for (int i = 1; i < argc; i++) {
        const char *next = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(argv[i], "--pictures") == 0 && next)
            s->pictures = (uint32_t)strtoul(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--runs") == 0 && next)
            s->runs = (uint32_t)strtoul(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--threads") == 0 && next)
            s->threads = (uint32_t)strtoul(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--idle-timeout") == 0 && next)
            s->idle_ms = (uint32_t)strtoul(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--keep") == 0)
            s->keep = 1;
        else {
            fprintf(stderr, "usage: conformance_bench [--pictures N] [--runs N] [--threads N] "
                            "[--idle-timeout MS] [--keep]\n");
            return -1;
        }
    }
    if (s->pictures == 0 || s->runs == 0) {
        fprintf(stderr, "conformance_bench: --pictures and --runs take 1 or more\n");
        return -1;
    }
    if (s->threads == 0) {
        unsigned n = std::thread::hardware_concurrency();
        s->threads = n > 64 ? 64 : n > 0 ? n : 1;
    }
    return 0;
}

void print_run(const char *label, const Best &b, double anchor, const char *anchor_name,
               const char *goal) {
    printf("    %-12s %6.2f s = %.2fx of %s (%s); CPU server %.2f s, check %.2f s; check peak "
           "RSS %.0f MB%s\n",
           label, b.wall, b.wall / anchor, anchor_name, goal, b.server_cpu, b.check_cpu,
           b.rss_kib * 1024.0 / 1e6, b.ok ? "" : "  PICTURES DIFFER");
}

// Both runs of one stream and their figures. 0, or 1 when one failed.
int bench_stream(const Settings &set, const std::string &dir, const Stream &s) {
    const std::string stream = dir + "/" + s.file;
    std::string make = "ffmpeg -loglevel error -y -f lavfi -i "
                       "'testsrc2=size=1920x1080:rate=25,noise=alls=12:allf=t' -frames:v " +
                       std::to_string(set.pictures) + " -pix_fmt yuv420p " + s.codec_args + " '" +
                       stream + "'";
    if (system(make.c_str()) != 0) {
        fprintf(stderr, "conformance_bench: making %s with ffmpeg failed\n", s.name);
        return 1;
    }
    std::vector<std::string> check = {"--kind", s.kind, "--quiet"};
    if (set.idle_ms > 0)
        check.insert(check.end(), {"--idle-timeout", std::to_string(set.idle_ms)});
    check.insert(check.end(), {"--compare", stream + ".framemd5", stream});
    Ffmpeg f;
    Best one, many;
    const std::string threads = std::to_string(set.threads);
    for (uint32_t r = 0; r < set.runs; r++) {
        if (ffmpeg_round(stream, &f) != 0 || check_round({}, check, 2 * r, &one) != 0 ||
            check_round({"--threads", threads}, check, 2 * r + 1, &many) != 0)
            return 1;
    }
    printf("  %s: ffmpeg decoding alone %.2f s, framemd5 %.2f s (-threads 1), %.2f s (its "
           "default threads)\n",
           s.name, f.decode1, f.md5_1, f.md5_n);
    print_run("--threads 1", one, f.decode1, "decoding alone", "goal <= 1.15x");
    printf("    %-12s %6s   = %.2fx of ffmpeg -threads 1 framemd5\n", "", "", one.wall / f.md5_1);
    std::string label = "--threads " + threads;
    print_run(label.c_str(), many, f.md5_n, "ffmpeg's default-thread framemd5", "goal <= 0.8x");
    return one.ok && many.ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    Settings set;
    if (parse(argc, argv, &set) != 0)
        return 2;
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zendral-conformance-XXXXXX";
    if (!mkdtemp(&dir[0])) {
        perror("conformance_bench: mkdtemp");
        return 1;
    }
    printf("Conformance run (server + zendral-check --compare%s), %u pictures, fastest of %u "
           "runs:\n",
           set.idle_ms ? " --idle-timeout" : "", set.pictures, set.runs);
    int failed = 0;
    for (const Stream &s : kStreams)
        failed |= bench_stream(set, dir, s);
    if (!set.keep) {
        std::string rm = "rm -rf '" + dir + "'";
        if (system(rm.c_str()) != 0)
            fprintf(stderr, "conformance_bench: could not remove %s\n", dir.c_str());
    } else {
        printf("streams kept in %s\n", dir.c_str());
    }
    return failed;
}
