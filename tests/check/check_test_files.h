// Scratch files for the module tests, on Linux and under Wine alike: a
// folder of the test's own under the system's temporary folder.
#ifndef ZENDRAL_TESTS_CHECK_TEST_FILES_H
#define ZENDRAL_TESTS_CHECK_TEST_FILES_H

#include "tests/support/read_file.h"

#include <stdio.h>

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define check_test_pid _getpid
#else
#include <unistd.h>
#define check_test_pid getpid
#endif

// A new empty folder "zendral-check-WHAT-PID" (forward slashes, as the code
// under test joins paths with them).
static inline std::string check_test_dir(const char *what) {
    std::error_code ec;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path(ec) /
        ("zendral-check-" + std::string(what) + "-" + std::to_string((long)check_test_pid()));
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir.generic_string();
}

// A file name "zendral-check-PID-NAME" in the temporary folder.
static inline std::string check_test_file(const char *name) {
    std::error_code ec;
    return (std::filesystem::temp_directory_path(ec) /
            ("zendral-check-" + std::to_string((long)check_test_pid()) + "-" + name))
        .generic_string();
}

static inline void check_test_remove(const std::string &dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

#endif
