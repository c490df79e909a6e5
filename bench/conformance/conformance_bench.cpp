// Conformance run throughput: zendral-server plus zendral-check --compare on
// a 1080p H.264 and a 1080p MPEG-2 stream, against
//   ffmpeg -threads 1 -i STREAM -pix_fmt nv12 -f framemd5 -
// on the same file, in the same run. Prints both wall times, their ratio
// (target: at most 0.8x) and the check's peak RSS (target: under 200 MB).
//
// The streams are made here with ffmpeg (testsrc2 with temporal noise, so
// that the colour lookups meet noisy content; both codecs at 15 Mbit/s, so
// that the decoders' own times are those of common broadcast rates rather
// than of the noise's), in a fresh folder under
// $TMPDIR, removed afterwards unless --keep. Each figure is the fastest of
// --runs runs: the machine is shared.
//
//   conformance_bench [--pictures N] [--runs N] [--idle-timeout MS] [--keep]
// (--idle-timeout MS: passed to the check; without it the check ends each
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

// Runs argv, waits, and gives its exit status, wall time and peak RSS (KiB).
int run(const std::vector<std::string> &args, const char *out_path, double *seconds,
        long *max_rss_kib) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(NULL);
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
    *seconds = now_s() - t0;
    if (max_rss_kib)
        *max_rss_kib = ru.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Figures {
    double ffmpeg_s = 1e30, check_s = 1e30, decode_s = 1e30;
    long rss_kib = 0;
    int ok = 1;
};

// One round: ffmpeg's framemd5, then the server and the check.
int measure(const std::string &dir, const Stream &s, uint32_t idle_ms, uint32_t round, Figures *f) {
    const std::string stream = dir + "/" + s.file, md5 = stream + ".framemd5";
    double t = 0;
    if (run({"ffmpeg", "-loglevel", "error", "-threads", "1", "-i", stream, "-pix_fmt", "nv12",
             "-f", "framemd5", "-"},
            md5.c_str(), &t, NULL) != 0) {
        fprintf(stderr, "conformance_bench: ffmpeg framemd5 of %s failed\n", stream.c_str());
        return -1;
    }
    if (t < f->ffmpeg_s)
        f->ffmpeg_s = t;
    // The decoding alone, the floor of any run through a single-thread
    // decoder (the server's is one).
    if (run({"ffmpeg", "-loglevel", "error", "-threads", "1", "-i", stream, "-f", "null", "-"},
            NULL, &t, NULL) == 0 &&
        t < f->decode_s)
        f->decode_s = t;
    char session[64];
    snprintf(session, sizeof session, "bench-conf-%d-%u", (int)getpid(), round);
    pid_t server = bench_server_start(session, {});
    if (server < 0) {
        fprintf(stderr, "conformance_bench: the server did not get ready\n");
        return -1;
    }
    setenv("KOBJ_SESSION", session, 1);
    long rss = 0;
    std::vector<std::string> args = {ZENDRAL_CHECK_PATH, "--kind", s.kind, "--quiet"};
    if (idle_ms > 0) {
        args.push_back("--idle-timeout");
        args.push_back(std::to_string(idle_ms));
    }
    args.insert(args.end(), {"--compare", md5, stream});
    int code = run(args, "/dev/null", &t, &rss);
    unsetenv("KOBJ_SESSION");
    bench_server_stop(server);
    if (code != 0) {
        fprintf(stderr, "conformance_bench: zendral-check on %s ended with %d\n", stream.c_str(),
                code);
        f->ok = 0;
    }
    if (t < f->check_s)
        f->check_s = t;
    if (rss > f->rss_kib)
        f->rss_kib = rss;
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    uint32_t pictures = 250, runs = 1, idle_ms = 0; // 0: the check's own end of stream
    int keep = 0;
    for (int i = 1; i < argc; i++) {
        const char *next = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(argv[i], "--pictures") == 0 && next)
            pictures = (uint32_t)strtoul(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--runs") == 0 && next)
            runs = (uint32_t)strtoul(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--idle-timeout") == 0 && next)
            idle_ms = (uint32_t)strtoul(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--keep") == 0)
            keep = 1;
        else {
            fprintf(stderr, "usage: conformance_bench [--pictures N] [--runs N] "
                            "[--idle-timeout MS] [--keep]\n");
            return 2;
        }
    }
    if (pictures == 0 || runs == 0) {
        fprintf(stderr, "conformance_bench: --pictures and --runs take 1 or more\n");
        return 2;
    }
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zendral-conformance-XXXXXX";
    if (!mkdtemp(&dir[0])) {
        perror("conformance_bench: mkdtemp");
        return 1;
    }
    int failed = 0;
    printf("Conformance run (server + zendral-check --compare%s) against\n"
           "ffmpeg -threads 1 -pix_fmt nv12 -f framemd5; %u pictures, fastest of %u runs:\n",
           idle_ms ? " --idle-timeout" : "", pictures, runs);
    for (const Stream &s : kStreams) {
        const std::string stream = dir + "/" + s.file;
        std::string make = "ffmpeg -loglevel error -y -f lavfi -i "
                           "'testsrc2=size=1920x1080:rate=25,noise=alls=12:allf=t' -frames:v " +
                           std::to_string(pictures) + " -pix_fmt yuv420p " + s.codec_args + " '" +
                           stream + "'";
        if (system(make.c_str()) != 0) {
            fprintf(stderr, "conformance_bench: making %s with ffmpeg failed\n", s.name);
            failed = 1;
            continue;
        }
        Figures f;
        for (uint32_t r = 0; r < runs; r++)
            if (measure(dir, s, idle_ms, r, &f) != 0) {
                failed = 1;
                break;
            }
        if (f.check_s > 1e29)
            continue;
        printf("  %-13s ffmpeg %6.2f s  check %6.2f s (%.2f s idle)  ratio %.2fx (target <= "
               "0.8x)  check peak RSS %.0f MB (target < 200 MB)%s\n",
               s.name, f.ffmpeg_s, f.check_s, idle_ms / 1000.0, f.check_s / f.ffmpeg_s,
               f.rss_kib * 1024.0 / 1e6, f.ok ? "" : "  PICTURES DIFFER");
        printf("  %-13s decoding alone (ffmpeg -f null) %6.2f s: ratio %.2fx of framemd5's, "
               "check %.2fx of it\n",
               "", f.decode_s, f.decode_s / f.ffmpeg_s, f.check_s / f.decode_s);
        failed |= !f.ok;
    }
    if (!keep) {
        std::string rm = "rm -rf '" + dir + "'";
        if (system(rm.c_str()) != 0)
            fprintf(stderr, "conformance_bench: could not remove %s\n", dir.c_str());
    } else {
        printf("streams kept in %s\n", dir.c_str());
    }
    return failed;
}
