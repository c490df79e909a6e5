// zendral-server: a decoding server for the Zendral Client, built to
// exercise it. Options, signals, then the protocol loop.
#include "link/shared_block.h"
#include "server/backend_synth.h"
#include "server/server.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef ZENDRAL_HAVE_AV
extern const ServerBackend server_backend_av;
#endif

static void on_stop_signal(int signal_number) {
    (void)signal_number;
    ServerStopRequested = 1;
}

static void usage(FILE *out) {
    fprintf(out,
            "usage: zendral-server [options]\n"
            "  --backend synth|av    picture source (default: %s)\n"
            "  --width N --height N  synthetic picture size (default 640 x 480)\n"
            "  --pitch N             bytes per row (default: the width)\n"
            "  --interlaced          mark synthetic pictures interlaced\n"
            "  --record FILE         write the record of every event to FILE\n"
            "  --framemd5 FILE       write ffmpeg-style framemd5 lines of every picture sent\n"
            "  --ack-delay-ms N      acknowledge reset requests N ms late\n"
            "  --no-ack              never acknowledge a reset request\n"
            "  --no-done             never answer a command with QorDone\n"
            "  --no-picture          never answer a picture request\n"
            "  --short-block BYTES   make the block only BYTES long\n",
#ifdef ZENDRAL_HAVE_AV
            "av"
#else
            "synth"
#endif
    );
}

// Parses a decimal number of at most `max`; -1 on anything else.
static int parse_number(const char *option, const char *text, uint64_t max, uint64_t *out) {
    if (text == NULL || *text < '0' || *text > '9') {
        fprintf(stderr, "zendral-server: %s needs a number\n", option);
        return -1;
    }
    errno = 0;
    char *end = NULL;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) {
        fprintf(stderr, "zendral-server: bad number for %s: %s\n", option, text);
        return -1;
    }
    *out = v;
    return 0;
}

int main(int argc, char **argv) {
    ServerOptions options;
    memset(&options, 0, sizeof options);
    options.block_size = SHARED_BLOCK_SIZE;
#ifdef ZENDRAL_HAVE_AV
    options.backend = &server_backend_av;
#else
    options.backend = &server_backend_synth;
#endif
    uint64_t width = 640, height = 480, pitch = 0, value = 0;
    int interlaced = 0;

    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (strcmp(a, "--backend") == 0 && next != NULL) {
            i++;
            if (strcmp(next, "synth") == 0) {
                options.backend = &server_backend_synth;
#ifdef ZENDRAL_HAVE_AV
            } else if (strcmp(next, "av") == 0) {
                options.backend = &server_backend_av;
#endif
            } else {
                fprintf(stderr, "zendral-server: unknown backend %s\n", next);
                return 2;
            }
        } else if (strcmp(a, "--width") == 0) {
            if (parse_number(a, next, 65536, &width) != 0)
                return 2;
            i++;
        } else if (strcmp(a, "--height") == 0) {
            if (parse_number(a, next, 65536, &height) != 0)
                return 2;
            i++;
        } else if (strcmp(a, "--pitch") == 0) {
            if (parse_number(a, next, 65536, &pitch) != 0)
                return 2;
            i++;
        } else if (strcmp(a, "--interlaced") == 0) {
            interlaced = 1;
        } else if (strcmp(a, "--record") == 0 && next != NULL) {
            options.record_path = next;
            i++;
        } else if (strcmp(a, "--framemd5") == 0 && next != NULL) {
            options.framemd5_path = next;
            i++;
        } else if (strcmp(a, "--ack-delay-ms") == 0) {
            if (parse_number(a, next, 600000, &value) != 0)
                return 2;
            options.ack_delay_ms = (uint32_t)value;
            i++;
        } else if (strcmp(a, "--no-ack") == 0) {
            options.no_ack = 1;
        } else if (strcmp(a, "--no-done") == 0) {
            options.no_done = 1;
        } else if (strcmp(a, "--no-picture") == 0) {
            options.no_picture = 1;
        } else if (strcmp(a, "--short-block") == 0) {
            if (parse_number(a, next, SHARED_BLOCK_SIZE - 1, &value) != 0 || value == 0) {
                fprintf(stderr, "zendral-server: --short-block takes 1 .. %u bytes\n",
                        SHARED_BLOCK_SIZE - 1);
                return 2;
            }
            options.block_size = value;
            i++;
        } else {
            fprintf(stderr, "zendral-server: unknown option %s\n", a);
            usage(stderr);
            return 2;
        }
    }
    if (pitch == 0) {
        pitch = width;
    }
    if (synth_configure((uint32_t)width, (uint32_t)height, (uint32_t)pitch, interlaced) != 0) {
        return 2;
    }

#ifdef _WIN32
    // Ctrl+C arrives as SIGINT; Windows has neither sigaction nor SIGPIPE.
    signal(SIGINT, on_stop_signal);
    signal(SIGTERM, on_stop_signal);
#else
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);
#endif

    return server_run(&options);
}
