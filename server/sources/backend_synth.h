// The synthetic picture source: NV12 pictures drawn on demand, each showing
// its index in large seven-segment digits over a luma ramp and colour bars.
#ifndef ZENDRAL_SERVER_SOURCES_BACKEND_SYNTH_H
#define ZENDRAL_SERVER_SOURCES_BACKEND_SYNTH_H

#include "server/sources/backend.h"

#include <stdint.h>

extern const ServerBackend server_backend_synth;

// Checks a picture geometry for the source's setup. Returns 0, or -1 with a
// message on stderr when the picture would not fit the picture area, the
// pitch is below the width, or width or height is 0 or odd.
int synth_check_geometry(uint32_t width, uint32_t height, uint32_t pitch);

// Draws picture number `index` into `area` (pitch x height x 3 / 2 bytes).
void synth_draw(uint8_t *area, uint32_t width, uint32_t height, uint32_t pitch, uint32_t index);

#endif
