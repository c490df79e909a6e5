// zendral-check's own speed: pictures per second against a server that
// hands out one prepared picture every time (--backend synth --still; where
// the server has no --still, the synthetic source, which draws each picture
// and so bounds the figure itself), in suite mode and for one stream,
// against the limit measured in the same run on the same number of workers:
//   per picture: the picture copied out of a block, then its MD5, on as many
//     worker threads as zendral-check starts (check_pipeline_default_workers);
//   suite: the copy, then the one MD5 over the whole output that a suite
//     vector's verdict needs (a single chain: one thread, whatever the
//     workers).
// Also the check's peak RSS (target: under 200 MB) and its CPU beside the
// server's, per picture. Each figure is the fastest of --runs runs.
//
//   check_still_bench [--width N] [--height N] [--pictures N] [--runs N]
#include "bench/bench_server.h"

#include "check/session/check_pipeline.h"
#include "hash/md5.h"
#include "tests/support/read_file.h"
#include "wire/shared_block.h"

#include <condition_variable>
#include <errno.h>
#include <mutex>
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

struct Setup {
    uint32_t width = 1920, height = 1080, pictures = 1000, runs = 3, workers = 1;
    bool still = false;
    std::string dir, session;
};

double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// ---- the limit, in process -------------------------------------------------

// Pictures handed from the copying thread to the hashing workers through a
// ring of slots, as zendral-check's pipeline holds them.
struct Ring {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> slots;
    std::vector<int> full; // 1 from the copy until a worker has hashed it
    uint32_t copied = 0, next_hashed = 0, total = 0;
};

// One worker: hashes whatever slot is full (per picture), or, as the suite's
// chain, the next picture in order into one running MD5.
void ring_worker(Ring *r, bool chain, Md5State *running) {
    std::unique_lock<std::mutex> hold(r->lock);
    for (;;) {
        r->changed.wait(hold, [&] {
            return r->next_hashed == r->total ||
                   (r->next_hashed < r->copied && r->full[r->next_hashed % r->slots.size()]);
        });
        if (r->next_hashed == r->total)
            return;
        const uint32_t k = r->next_hashed++;
        std::vector<uint8_t> &slot = r->slots[k % r->slots.size()];
        hold.unlock();
        if (chain) {
            md5_update(running, slot.data(), slot.size());
        } else {
            Md5State md5;
            uint8_t digest[16];
            md5_init(&md5);
            md5_update(&md5, slot.data(), slot.size());
            md5_final(&md5, digest);
        }
        hold.lock();
        r->full[k % r->slots.size()] = 0;
        r->changed.notify_all();
    }
}

// Pictures per second of the copy plus MD5 on `workers` threads (one chain
// when `chain`).
double limit_rate(const Setup &st, const std::vector<uint8_t> &block, bool chain) {
    Ring r;
    const size_t bytes = (size_t)st.width * st.height * 3 / 2;
    const uint32_t workers = chain ? 1 : st.workers;
    r.slots.assign(workers + CHECK_PIPELINE_SPARE_SLOTS, std::vector<uint8_t>(bytes, 0));
    r.full.assign(r.slots.size(), 0);
    r.total = st.pictures;
    Md5State running;
    md5_init(&running);
    const double t0 = now_s();
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < workers; w++)
        threads.emplace_back(ring_worker, &r, chain, &running);
    for (uint32_t k = 0; k < st.pictures; k++) {
        std::unique_lock<std::mutex> hold(r.lock);
        r.changed.wait(hold, [&] { return !r.full[k % r.slots.size()]; });
        hold.unlock();
        memcpy(r.slots[k % r.slots.size()].data(), block.data(), bytes);
        hold.lock();
        r.full[k % r.slots.size()] = 1;
        r.copied = k + 1;
        r.changed.notify_all();
    }
    for (std::thread &t : threads)
        t.join();
    return st.pictures / (now_s() - t0);
}

// ---- zendral-check against the server --------------------------------------

struct CheckFigures {
    double rate = 0;         // pictures per second, the check's own summary
    double cpu_s = 0;        // the check's user + system time
    double server_cpu_s = 0; // the server's, over the same run
    long rss_kib = 0;
    int code = -1;
};

// The server's user + system time so far, in seconds (/proc/PID/stat).
double server_cpu(pid_t pid) {
    const std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    unsigned long utime = 0, stime = 0;
    if (close == std::string::npos ||
        sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
               &utime, &stime) != 2)
        return 0;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// Runs zendral-check with `args`, its output in files; its figures.
CheckFigures run_check(const Setup &st, pid_t server, const std::vector<std::string> &args) {
    CheckFigures f;
    const std::string out = st.dir + "/check.out";
    const double server_before = server_cpu(server);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv = {(char *)ZENDRAL_CHECK_PATH};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(NULL);
        setenv("KOBJ_SESSION", st.session.c_str(), 1);
        if (!freopen(out.c_str(), "w", stdout) || !freopen((out + ".err").c_str(), "w", stderr))
            _exit(126);
        execv(ZENDRAL_CHECK_PATH, argv.data());
        _exit(127);
    }
    if (pid < 0)
        return f;
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    f.server_cpu_s = server_cpu(server) - server_before;
    f.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    f.cpu_s = (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + (double)ru.ru_stime.tv_sec +
              ru.ru_stime.tv_usec * 1e-6;
    f.rss_kib = ru.ru_maxrss;
    const std::string text = test_read_file(out);
    const size_t at = text.find(" pictures in ");
    double seconds = 0;
    if (at != std::string::npos &&
        sscanf(text.c_str() + at, " pictures in %lf s, %lf", &seconds, &f.rate) != 2)
        f.rate = 0;
    return f;
}

// The fastest of the runs (the CPU and RSS of that run).
CheckFigures best_check(const Setup &st, pid_t server, const std::vector<std::string> &args) {
    CheckFigures best;
    for (uint32_t i = 0; i < st.runs; i++) {
        CheckFigures f = run_check(st, server, args);
        if (f.code != 0 && f.code != 7) // 7: a stopped suite vector is "not checked"
            fprintf(stderr, "check_still_bench: zendral-check exited %d\n", f.code);
        if (f.rate > best.rate)
            best = f;
    }
    return best;
}

// ---- set-up and report -----------------------------------------------------

// A suite of one vector whose input is one unit: the still source answers
// every request, --stop-after ends the session.
bool write_inputs(const Setup &st) {
    const std::string vdir = st.dir + "/still/V";
    if (system(("mkdir -p '" + vdir + "'").c_str()) != 0)
        return false;
    FILE *f = fopen((vdir + "/v.264").c_str(), "wb");
    FILE *j = fopen((st.dir + "/still.json").c_str(), "w");
    if (f)
        fwrite("\0\0\1\x09\x10", 1, 5, f);
    if (j)
        fprintf(j, "{\"name\": \"still\", \"codec\": \"H.264\", \"test_vectors\": [{\"name\": "
                   "\"V\", \"input_file\": \"v.264\", \"output_format\": \"yuv420p\", "
                   "\"result\": \"00000000000000000000000000000000\"}]}\n");
    const bool ok = f && j;
    if (f)
        fclose(f);
    if (j)
        fclose(j);
    return ok;
}

bool server_has_still(void) {
    const std::string help = test_read_command(ZENDRAL_SERVER_PATH " --help 2>&1");
    return help.find("--still") != std::string::npos;
}

void report_check(const char *what, const CheckFigures &f, double per_picture, double chain,
                  uint32_t pictures) {
    printf("  %-34s %8.1f pictures/s  %.2fx the per-picture limit, %.2fx the suite limit\n", what,
           f.rate, f.rate / per_picture, f.rate / chain);
    printf("  %-34s peak RSS %.1f MB (target < 200 MB); CPU %.2f ms a picture, the "
           "server's %.2f ms\n",
           "", f.rss_kib / 1024.0, 1000.0 * f.cpu_s / pictures, 1000.0 * f.server_cpu_s / pictures);
}

uint32_t arg_value(int argc, char **argv, int *i) {
    if (*i + 1 >= argc) {
        fprintf(stderr, "check_still_bench: %s needs a value\n", argv[*i]);
        exit(2);
    }
    return (uint32_t)strtoul(argv[++*i], NULL, 10);
}

void parse_args(int argc, char **argv, Setup *st) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--width") == 0)
            st->width = arg_value(argc, argv, &i);
        else if (strcmp(argv[i], "--height") == 0)
            st->height = arg_value(argc, argv, &i);
        else if (strcmp(argv[i], "--pictures") == 0)
            st->pictures = arg_value(argc, argv, &i);
        else if (strcmp(argv[i], "--runs") == 0)
            st->runs = arg_value(argc, argv, &i);
        else {
            fprintf(stderr, "usage: check_still_bench [--width N] [--height N] [--pictures N] "
                            "[--runs N]\n");
            exit(2);
        }
    }
    if (st->runs == 0 || st->pictures == 0 ||
        (uint64_t)st->width * st->height * 3 / 2 > PICTURE_AREA_SIZE) {
        fprintf(stderr, "check_still_bench: the picture must fit the block, runs and pictures "
                        "at least 1\n");
        exit(2);
    }
}

} // namespace

int main(int argc, char **argv) {
    Setup st;
    parse_args(argc, argv, &st);
    st.workers = check_pipeline_default_workers();
    st.still = server_has_still();
    char tmpl[] = "/tmp/check-still-bench-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir || !(st.dir = dir, write_inputs(st))) {
        fprintf(stderr, "check_still_bench: no temporary folder\n");
        return 1;
    }
    st.session = "still-bench-" + std::to_string((long)getpid());
    std::vector<std::string> server_args = {"--backend", "synth",
                                            "--width",   std::to_string(st.width),
                                            "--height",  std::to_string(st.height)};
    if (st.still)
        server_args.push_back("--still");
    const pid_t server = bench_server_start(st.session.c_str(), server_args);
    if (server < 0) {
        fprintf(stderr, "check_still_bench: the server did not get ready\n");
        return 1;
    }
    std::vector<uint8_t> block(PICTURE_AREA_SIZE);
    for (size_t k = 0; k < block.size(); k++)
        block[k] = (uint8_t)(k * 2654435761u >> 24);
    double per_picture = 0, chain = 0;
    for (uint32_t i = 0; i < st.runs; i++) {
        const double a = limit_rate(st, block, false), b = limit_rate(st, block, true);
        per_picture = a > per_picture ? a : per_picture;
        chain = b > chain ? b : chain;
    }
    const std::string n = std::to_string(st.pictures);
    const CheckFigures suite =
        best_check(st, server,
                   {"--fluster-suite", st.dir + "/still.json", "--resources", st.dir,
                    "--stop-after", n, "--idle-timeout", "10000", "--quiet"});
    const CheckFigures one = best_check(st, server,
                                        {"--no-compare", "--kind", "avc", st.dir + "/still/V/v.264",
                                         "--stop-after", n, "--idle-timeout", "10000", "--quiet"});
    bench_server_stop(server);
    if (system(("rm -rf '" + st.dir + "'").c_str()) != 0)
        fprintf(stderr, "check_still_bench: %s left behind\n", st.dir.c_str());
    printf("zendral-check against %s, %ux%u, %u pictures, %u workers, MD5 %s, fastest of %u:\n",
           st.still ? "the still source (--backend synth --still)"
                    : "the synthetic source (no --still here: it draws every picture)",
           st.width, st.height, st.pictures, st.workers, md5_form_name(), st.runs);
    printf("  limit: copy + MD5 per picture     %8.1f pictures/s\n", per_picture);
    printf("  limit: copy + whole-output MD5    %8.1f pictures/s (one chain: one thread)\n", chain);
    report_check("suite mode (target >= 0.7x)", suite, per_picture, chain, st.pictures);
    report_check("one stream, with the bitmap", one, per_picture, chain, st.pictures);
    return 0;
}
