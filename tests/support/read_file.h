// The one "read a whole file" of the tests and benchmarks.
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

#endif
