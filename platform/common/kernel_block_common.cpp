// The argument checks every backend's shared-memory blocks share.
#include "platform/common/kernel_common.h"

// The flag is optional and is cleared before the checks, so it reads 0 even when an argument is
// refused.
int kblock_check_create(const char *name, uint64_t size, int *already_existed) {
    if (already_existed)
        *already_existed = 0;
    if (name == NULL) {
        kerr_set("plat_block_create: a block needs a name");
        return PLAT_ERROR;
    }
    if (size == 0) {
        kerr_set("plat_block_create(%s): size 0", name);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

int kblock_check_map(const void *block, uint64_t size, const char *call, const char *display) {
    if (block == NULL) {
        kerr_set("plat_block_map: no block");
        return PLAT_ERROR;
    }
    // The upper bound matters where size_t has 32 bits: 4294967296 would be cut to 0 when
    // converted.
    if (size == 0 || size > (uint64_t)SIZE_MAX) {
        kerr_set("%s(%s): cannot map %llu bytes", call, display, (unsigned long long)size);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}
