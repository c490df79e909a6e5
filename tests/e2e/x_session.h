// A virtual X display of its own for one test, and the programs the
// end-to-end tests drive on it: the client, xdotool, xwininfo, import.
#ifndef ZENDRAL_TESTS_E2E_X_SESSION_H
#define ZENDRAL_TESTS_E2E_X_SESSION_H

#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

// Hang bound of every wait, in ms; never a speed target.
#define E2E_HANG_MS 30000u

// Starts Xvfb on a free display number (it picks one itself and reports it
// through -displayfd) with one screen of `screen` (Xvfb's WxHxD) and points
// DISPLAY of this process at it. Returns the display name (":N"), or "" on
// failure.
std::string xvfb_start(pid_t *pid, const char *screen = "1024x768x24");
// True if Xvfb can be found on PATH.
bool xvfb_installed(void);
void xvfb_stop(pid_t pid);

// Starts `path` with the given environment additions, stdout and stderr to
// `log_path`, in the folder `cwd` (empty: this process's). Returns the pid,
// or -1.
pid_t spawn_logged(const std::string &path, const std::vector<std::string> &env,
                   const std::string &log_path, const std::string &cwd = "");
// Waits for the child's end; its exit code, or -1 on a signal or after
// timeout_ms (then it is killed).
int wait_exit(pid_t pid, uint32_t timeout_ms);
// 1 once the child has ended (reaped, *code set), else 0.
int poll_exit(pid_t pid, int *code);

// Runs a shell command line; its stdout, trailing newline removed.
std::string run_output(const std::string &command);
// Runs a shell command line; true if it exited with 0.
bool run_ok(const std::string &command);

// Polls `xdotool search --name` for a window whose name matches the
// regular expression; its id, or 0 after timeout_ms.
unsigned long wait_window(const std::string &name_regex, uint32_t timeout_ms);
// True once no window matches the name any more.
bool wait_window_gone(const std::string &name_regex, uint32_t timeout_ms);

// A screenshot of the whole screen as 8-bit RGB, row-major from the top.
typedef struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
} Screenshot;
// Takes it with ImageMagick's import and keeps a PNG copy at png_path.
bool screenshot(const std::string &png_path, Screenshot *out);
// The pixel at screen (x, y) as 0xRRGGBB, or 0xFFFFFFFF outside the shot.
uint32_t shot_pixel(const Screenshot &shot, int x, int y);

// A window's geometry as xwininfo reports it; false if it has none.
typedef struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
} WindowGeometry;
bool window_geometry(unsigned long window, WindowGeometry *out);

#endif
