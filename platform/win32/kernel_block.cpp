// Named shared-memory blocks: file mappings backed by the paging file, raw
// bytes with no header (the peer maps them too).
#include <stdlib.h>
#include <string.h>

#include "platform/win32/kernel_internal.h"

struct PlatBlock {
    HANDLE mapping;
    char name[KNAME_WIN_MAX]; // kernel name, for messages
};

PlatBlock *plat_block_create(const char *name, uint64_t size, int *already_existed) {
    if (kblock_check_create(name, size, already_existed) != PLAT_OK)
        return NULL;
    PlatBlock *block = (PlatBlock *)calloc(1, sizeof *block);
    if (block == NULL) {
        kerr_set("plat_block_create(%s): out of memory", name);
        return NULL;
    }
    if (kname_resolve(name, block->name, sizeof block->name) != PLAT_OK) {
        free(block);
        return NULL;
    }
    SetLastError(ERROR_SUCCESS);
    block->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE,
                                        (DWORD)(size >> 32), (DWORD)size, block->name);
    DWORD err = GetLastError();
    if (block->mapping == NULL) {
        if (err == ERROR_INVALID_HANDLE)
            kerr_set("CreateFileMappingA(%s): refused, an object of that name exists and is not "
                     "a block",
                     block->name);
        else
            kerr_win("CreateFileMappingA", block->name, err);
        free(block);
        return NULL;
    }
    if (already_existed)
        *already_existed = err == ERROR_ALREADY_EXISTS;
    return block;
}

void *plat_block_map(PlatBlock *block, uint64_t size) {
    if (kblock_check_map(block, size, "MapViewOfFile", block ? block->name : "") != PLAT_OK)
        return NULL;
    // The system refuses a view past the end of the mapping as well; asking
    // first gives a message that says how big the block is.
    uint64_t have = knt_section_size(block->mapping);
    if (have != 0 && have < size) {
        kerr_set("MapViewOfFile(%s): the block has %llu bytes, fewer than the %llu asked for",
                 block->name, (unsigned long long)have, (unsigned long long)size);
        return NULL;
    }
    void *view = MapViewOfFile(block->mapping, FILE_MAP_WRITE, 0, 0, (SIZE_T)size);
    if (view == NULL) {
        kerr_win("MapViewOfFile", block->name, GetLastError());
        return NULL;
    }
    return view;
}

void plat_block_unmap(void *view, uint64_t size) {
    if (view != NULL && size != 0)
        UnmapViewOfFile(view);
}

void plat_block_close(PlatBlock *block) {
    if (block == NULL)
        return;
    CloseHandle(block->mapping);
    free(block);
}

uint64_t plat_block_size(PlatBlock *block) {
    if (block == NULL) {
        kerr_set("plat_block_size: no block");
        return 0;
    }
    uint64_t size = knt_section_size(block->mapping);
    if (size == 0)
        kerr_set("NtQuerySection(%s): the size cannot be told", block->name);
    return size;
}

// A section cannot be made smaller while it is mapped, so no view of ours can
// be cut short under us here.
int plat_block_view_broken(const void *view) {
    (void)view;
    return 0;
}

int plat_event_broken(PlatHandle event) {
    (void)event;
    return 0;
}

uint32_t plat_broken_views(void) {
    return 0;
}
