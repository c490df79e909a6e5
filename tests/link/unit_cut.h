// A whole stream cut into units in memory, the way the client's unit reader
// cuts it: every unit begins with its 00 00 01 and runs up to the next one;
// bytes before the first are skipped. For the tests and test peers that
// need the units of a sample without the reader's buffering.
#ifndef ZENDRAL_TESTS_LINK_UNIT_CUT_H
#define ZENDRAL_TESTS_LINK_UNIT_CUT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

inline std::vector<std::vector<uint8_t>> unit_cut_all(const std::vector<uint8_t> &data) {
    std::vector<std::vector<uint8_t>> units;
    size_t start = SIZE_MAX;
    for (size_t i = 0; i + 2 < data.size(); i++) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX)
                units.emplace_back(data.begin() + start, data.begin() + i);
            start = i;
            i += 2;
        }
    }
    if (start != SIZE_MAX)
        units.emplace_back(data.begin() + start, data.end());
    return units;
}

#endif
