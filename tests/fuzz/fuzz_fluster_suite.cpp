// A Fluster suite file with arbitrary bytes: parsing gives a suite or a
// message that starts with the file's name, never a crash or an abort (a
// throw inside the JSON library would abort: it is built without
// exceptions). What a parsed suite holds then goes through the checks a run
// makes before each vector.
#include "check/fluster/check_fluster.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckFlusterSuite suite;
    char why[1024];
    if (check_fluster_parse((const char *)data, size, "fuzz.json", &suite, why, sizeof why) != 0) {
        if (strncmp(why, "fuzz.json", 9) != 0) {
            fprintf(stderr, "message does not name the file: %s\n", why);
            abort();
        }
        if (suite.vectors || suite.vector_count)
            abort(); // a refused suite holds nothing
        return 0;
    }
    for (uint32_t i = 0; i < suite.vector_count; i++) {
        const CheckFlusterVector *v = &suite.vectors[i];
        uint32_t kind = 99;
        char reason[512], path[4096];
        if (check_fluster_checkable(&suite, v, &kind, reason, sizeof reason) && kind > 3)
            abort();
        // Not on disk: the path is only built and refused, never opened.
        if (check_fluster_input_path("/nonexistent/fuzz.json", "/nonexistent/resources", &suite, v,
                                     path, sizeof path, why, sizeof why) == 0)
            abort();
    }
    check_fluster_free(&suite);
    return 0;
}
