/*
 * Runs the outside world of the window tests: a virtual X server, the program under test, and
 * command-line tools that find windows, measure them and take pictures. xvfb_start puts the new
 * display into this process's environment, so it has to come before spawn_logged and the window
 * helpers, whose children inherit it. Window searches, geometry and screenshots go through shell
 * commands, with their text or files parsed here. Waiting is done by polling against a monotonic
 * clock.
 */
#include "tests/e2e/x_session.h"

#include "tests/support/end_with_parent.h"
#include "tests/support/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static uint64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

bool xvfb_installed(void) {
    return run_ok("command -v Xvfb >/dev/null 2>&1");
}

// Returns the display name, such as ":99", or an empty string on failure; *pid is set only on
// success.
std::string xvfb_start(pid_t *pid, const char *screen) {
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    // Taken before the fork, since getpid() in the child would give the child's own number.
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        test_end_with_parent(parent);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        char fd_text[16];
        snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
               "-noreset", (char *)NULL);
        _exit(127);
    }
    // With the parent's write end closed, read() returns 0 once Xvfb exits, so a failed start ends
    // the loop early.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return "";
    }
    std::string number;
    uint64_t start = now_ms();
    while (now_ms() - start < E2E_HANG_MS && number.find('\n') == std::string::npos) {
        // The short poll lets the loop recheck its deadline. The number may arrive in pieces, so
        // only the newline marks it complete.
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, (size_t)n);
    }
    close(fds[0]);
    size_t nl = number.find('\n');
    if (nl == std::string::npos || nl == 0) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
        return "";
    }
    *pid = child;
    // Appended, not "literal" + string: GCC 12 warns on that (-Wrestrict).
    std::string display = ":";
    display.append(number, 0, nl);
    setenv("DISPLAY", display.c_str(), 1);
    return display;
}

void xvfb_stop(pid_t pid) {
    // kill() with 0 or a negative pid would signal a group of processes.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (wait_exit(pid, 10000) < 0)
        kill(pid, SIGKILL);
}

pid_t spawn_logged(const std::string &path, const std::vector<std::string> &env,
                   const std::string &log_path, const std::string &cwd) {
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        test_end_with_parent(parent);
        // The directory changes before the log is opened, so a relative log_path is resolved
        // against cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // putenv keeps the pointer it is given, hence the copies. They change the child's
        // environment only.
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        execl(path.c_str(), path.c_str(), (char *)NULL);
        _exit(127);
    }
    return pid;
}

// Returns 1 once the child has ended, with -1 as the code for death by signal. This also reaps the
// child, so a later call for the same pid returns 0.
int poll_exit(pid_t pid, int *code) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r != pid)
        return 0;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 1;
}

// A result of -1 means either a timeout, after which the child is killed and reaped, or death by
// signal.
int wait_exit(pid_t pid, uint32_t timeout_ms) {
    uint64_t start = now_ms();
    int code = -1;
    while (!poll_exit(pid, &code)) {
        if (now_ms() - start > timeout_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
            return -1;
        }
        usleep(10000);
    }
    return code;
}

// Only trailing line ends are cut; those inside stay, so a caller can search for "Width: 640\n".
std::string run_output(const std::string &command) {
    std::string out = test_read_command(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

bool run_ok(const std::string &command) {
    int status = system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Searches at least once, even with a timeout of 0. The pattern sits in single quotes in the shell
// command, so it must not contain one.
unsigned long wait_window(const std::string &name_regex, uint32_t timeout_ms) {
    uint64_t start = now_ms();
    do {
        std::string ids =
            run_output("xdotool search --onlyvisible --name '" + name_regex + "' 2>/dev/null");
        if (!ids.empty())
            return strtoul(ids.c_str(), NULL, 10); // the first one
        usleep(50000);
    } while (now_ms() - start < timeout_ms);
    return 0;
}

bool wait_window_gone(const std::string &name_regex, uint32_t timeout_ms) {
    uint64_t start = now_ms();
    do {
        if (run_output("xdotool search --onlyvisible --name '" + name_regex + "' 2>/dev/null")
                .empty())
            return true;
        usleep(50000);
    } while (now_ms() - start < timeout_ms);
    return false;
}

bool screenshot(const std::string &png_path, Screenshot *out) {
    if (!run_ok("import -window root '" + png_path + "' 2>/dev/null"))
        return false;
    std::string ppm = png_path + ".ppm";
    if (!run_ok("convert '" + png_path + "' -depth 8 'ppm:" + ppm + "' 2>/dev/null"))
        return false;
    FILE *f = fopen(ppm.c_str(), "rb");
    if (!f)
        return false;
    int w = 0, h = 0, max = 0;
    // fgetc takes the single whitespace byte after the maximum value. A space in the format would
    // also swallow first pixel bytes that happen to look like whitespace.
    bool ok = fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && max == 255 && fgetc(f) != EOF;
    if (ok) {
        out->width = w;
        out->height = h;
        out->rgb.resize((size_t)w * h * 3);
        ok = fread(out->rgb.data(), 1, out->rgb.size(), f) == out->rgb.size();
    }
    fclose(f);
    unlink(ppm.c_str());
    return ok;
}

// Packs red, green and blue, so 255,128,0 gives 0xFF8000. The value for points outside the shot
// has its top byte set, which no real pixel has.
uint32_t shot_pixel(const Screenshot &shot, int x, int y) {
    if (x < 0 || y < 0 || x >= shot.width || y >= shot.height)
        return 0xFFFFFFFFu;
    const uint8_t *p = &shot.rgb[((size_t)y * shot.width + x) * 3];
    return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
}

// The number after `key` in xwininfo's text, or false.
static bool info_number(const std::string &info, const char *key, int *out) {
    size_t at = info.find(key);
    if (at == std::string::npos)
        return false;
    *out = atoi(info.c_str() + at + strlen(key));
    return true;
}

// Stops at the first missing key, so on false *out may be partly filled.
bool window_geometry(unsigned long window, WindowGeometry *out) {
    std::string info = run_output("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
    return info_number(info, "Absolute upper-left X:", &out->x) &&
           info_number(info, "Absolute upper-left Y:", &out->y) &&
           info_number(info, "Width:", &out->width) && info_number(info, "Height:", &out->height);
}
