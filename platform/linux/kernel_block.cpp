// Named shared-memory blocks: raw bytes, no header (the peer maps them too).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

// Wraps a shared-memory file in a block object and hands out mapped views of it. Creation goes
// through kshm_open, with kblock_check turning away a file that carries an event header. Each view
// is its own mmap, entered with kview_add and taken off again before it is unmapped. The size is
// read from the descriptor on each call, since it can change while the block is open.
struct PlatBlock {
    KshmFile file;
};

// An existing live object that is a named event is not a block: writing into
// it would corrupt the event of that name.
static int kblock_check(int fd, const char *display, void *ctx) {
    (void)ctx;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        kerr_sys("fstat", display, errno);
        return PLAT_ERROR;
    }
    // A block may itself have KEVENT_SIZE bytes, so size alone refuses nothing: only a full read
    // with both magic and version matching does.
    if (st.st_size == (off_t)KEVENT_SIZE) {
        KeventShared h;
        if (pread(fd, &h, sizeof h, 0) == (ssize_t)sizeof h && h.magic == KEVENT_MAGIC &&
            h.version == KEVENT_VERSION) {
            kerr_set("open block(%s): refused, an event of that name exists", display);
            return PLAT_ERROR;
        }
    }
    return PLAT_OK;
}

PlatBlock *plat_block_create(const char *name, uint64_t size, int *already_existed) {
    if (kblock_check_create(name, size, already_existed) != PLAT_OK)
        return NULL;
    PlatBlock *block = (PlatBlock *)calloc(1, sizeof *block);
    if (block == NULL) {
        kerr_sys("plat_block_create", name, ENOMEM);
        return NULL;
    }
    int existed = 0;
    // The init callback is NULL because a block has no header to write. On failure only the
    // wrapper is freed.
    if (kshm_open(name, size, NULL, kblock_check, NULL, &block->file, &existed) != PLAT_OK) {
        free(block);
        return NULL;
    }
    if (already_existed)
        *already_existed = existed;
    return block;
}

void *plat_block_map(PlatBlock *block, uint64_t size) {
    if (kblock_check_map(block, size, "mmap", block ? block->file.display : "") != PLAT_OK)
        return NULL;
    const char *display = block->file.display;
    struct stat st;
    if (fstat(block->file.fd, &st) != 0) {
        kerr_sys("fstat", display, errno);
        return NULL;
    }
    // Measured against the size now: with 4096 bytes in the file, a request for 4096 passes and
    // one for 8192 is refused.
    if ((uint64_t)st.st_size < size) {
        // Touching a mapping past the end of the object raises SIGBUS.
        kerr_set("mmap(%s): the block has %lld bytes, fewer than the %llu asked for", display,
                 (long long)st.st_size, (unsigned long long)size);
        return NULL;
    }
    void *view = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, block->file.fd, 0);
    if (view == MAP_FAILED) {
        kerr_sys("mmap", display, errno);
        return NULL;
    }
    // A peer may cut the file short under the view (kernel_views.cpp).
    if (kview_add(view, size, block->file.fd, display) != PLAT_OK) {
        munmap(view, (size_t)size);
        return NULL;
    }
    return view;
}

void plat_block_unmap(void *view, uint64_t size) {
    if (view != NULL && size != 0) {
        // Must come before munmap: once unmapped, the address can be reused by another thread's
        // mapping while the old entry still names it.
        kview_remove(view);
        munmap(view, (size_t)size);
    }
}

int plat_block_view_broken(const void *view) {
    return kview_broken(view);
}

void plat_block_close(PlatBlock *block) {
    if (block == NULL)
        return;
    kshm_close(&block->file);
    free(block);
}

uint64_t plat_block_size(PlatBlock *block) {
    if (block == NULL) {
        kerr_set("plat_block_size: no block");
        return 0;
    }
    struct stat st;
    if (fstat(block->file.fd, &st) != 0) {
        kerr_sys("fstat", block->file.display, errno);
        return 0;
    }
    return (uint64_t)st.st_size;
}
