// The one "read a whole file" of the tests and benchmarks, and its twin for
// a command's whole output.
#ifndef ZENDRAL_TESTS_SUPPORT_READ_FILE_H
#define ZENDRAL_TESTS_SUPPORT_READ_FILE_H

#include <stdio.h>
#include <string>

// Every byte of the file at `path`, read in binary; "" when it cannot be
// opened (the caller's expectation on the content then says what failed).
inline std::string test_read_file(const std::string &path) {
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, n);
    fclose(f);
    return bytes;
}

// Everything `command` (run by the shell) writes to its stdout; "" when it
// cannot be started. Its exit code is not looked at.
inline std::string test_read_command(const std::string &command) {
    std::string bytes;
#ifdef _WIN32
    FILE *p = _popen(command.c_str(), "rb");
#else
    FILE *p = popen(command.c_str(), "r");
#endif
    if (!p)
        return bytes;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        bytes.append(chunk, n);
#ifdef _WIN32
    _pclose(p);
#else
    pclose(p);
#endif
    return bytes;
}

#endif
