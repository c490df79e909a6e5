// NV12 -> YUY2 -> bottom-up BGR, and the drawing of the result.
#include "display/frame_convert.h"

#include "state/shell_state.h"
#include "display/bgr_rows.h"
#include "display/colour_tables.h"
#include "display/yuy2_rows.h"
#include "link/server_link.h"
#include "platform/kernel.h"

#include <stddef.h>
#include <string.h>

static_assert(YUY2_WORK_BUFFER_SIZE == 4456448u, "work buffer is 2048 x 1088 x 2");
static_assert(PICTURE_PIXELS_SIZE == 6684672u, "pixel array is 2048 x 1088 x 3");
static_assert(offsetof(PictureBufferData, Pixels) % 4 == 0, "rows are 4-byte aligned");

alignas(64) uint8_t Yuy2WorkBuffer[YUY2_WORK_BUFFER_SIZE];
PictureBufferData PictureBuffer;

// Guards PictureBuffer; taken by the display thread (conversion) and by the
// GUI and display threads (presentation).
static PlatLock g_fc_picture_lock = PLAT_LOCK_INIT;

static void fc_lock(void) {
    plat_lock_acquire(&g_fc_picture_lock);
}

static void fc_unlock(void) {
    plat_lock_release(&g_fc_picture_lock);
}

int32_t frame_header_fits(const SharedFrameHeader *header) {
    uint64_t w = header->Width, h = header->Height, pitch = header->Pitch;
    if (w > PICTURE_MAX_WIDTH || h > PICTURE_MAX_HEIGHT || pitch > PICTURE_MAX_PITCH || pitch < w)
        return 0;
    if (h == 0 || w == 0)
        return 1; // no row is read or written
    // The chroma rows in use run up to the one of the last picture row; for
    // an interlaced height of 4n + 2 that is one past Height / 2 rows.
    uint64_t last_c = yuy2_chroma_row((uint32_t)h - 1, header->Interlaced);
    uint64_t reach = yuy2_reach((uint32_t)w); // also covers an odd width's Cr at byte Width
    // Every plane row in use lies wholly inside PictureArea, and so does the
    // last block's read past the width.
    if ((h + last_c + 1) * pitch > PICTURE_AREA_SIZE)
        return 0;
    if ((h + last_c) * pitch + reach > PICTURE_AREA_SIZE)
        return 0;
    // The last work row's block writes up to 14 bytes past the picture.
    if ((h - 1) * 2 * w + 2 * reach > YUY2_WORK_BUFFER_SIZE)
        return 0;
    return bitmap_stride((uint32_t)w) * h <= PICTURE_PIXELS_SIZE;
}

// An odd width's last pixel has its Cr at byte Width of its chroma row,
// beyond the work row: it is taken from the plane itself. 0 for even widths.
static inline uint8_t fc_odd_cr(const uint8_t *chroma, uint32_t i, uint32_t width, uint32_t pitch,
                                uint32_t interlaced) {
    if (!(width & 1u))
        return 0;
    return chroma[(size_t)yuy2_chroma_row(i, interlaced) * pitch + width];
}

void BuildYuy2Rows(const uint8_t *luma, const uint8_t *chroma, uint32_t width, uint32_t height,
                   uint32_t pitch, uint32_t interlaced) {
    yuy2_rows_into(yuy2_row, Yuy2WorkBuffer, luma, chroma, width, height, pitch, interlaced);
}

int32_t ConvertPicture(const SharedBlock *block) {
    // One read of the header: the values checked are the values used.
    SharedFrameHeader fh;
    memcpy(&fh, (const void *)&block->FrameHeader, sizeof fh);
    if (!frame_header_fits(&fh))
        return -1;
    const uint32_t width = fh.Width, height = fh.Height, pitch = fh.Pitch;
    const uint8_t *luma = block->PictureArea;
    const uint8_t *chroma = luma + (size_t)height * pitch;
    const uint32_t stride = bitmap_stride(width);
    const uint32_t row_bytes = 2 * width;

    fc_lock();
    BuildYuy2Rows(luma, chroma, width, height, pitch, fh.Interlaced);
    const uint32_t pad = stride - 3 * width; // 0 to 3 bytes, never shown
    for (uint32_t r = 0; r < height; r++) {
        uint32_t i = height - 1 - r; // bottom-up: bitmap row 0 is the last picture row
        uint8_t *dst = PictureBuffer.Pixels + (size_t)r * stride;
        bgr_row(Yuy2WorkBuffer + (size_t)i * row_bytes, dst, width,
                fc_odd_cr(chroma, i, width, pitch, fh.Interlaced), &ColourTables);
        memset(dst + 3 * width, 0, pad);
    }
    PlatBitmapHeader *bh = &PictureBuffer.Header;
    memset(bh, 0, sizeof *bh);
    bh->biSize = sizeof(PlatBitmapHeader);
    bh->biWidth = (int32_t)width;
    bh->biHeight = (int32_t)height; // positive: rows bottom-up
    bh->biPlanes = 1;
    bh->biBitCount = 24;
    bh->biCompression = PLAT_BI_RGB;
    bh->biSizeImage = stride * height;
    fc_unlock();
    return 0;
}

void ShowDecodedPicture(void) {
    if (!SharedView)
        return;
    if (ConvertPicture(SharedView) != 0)
        return; // beyond the limits: the last picture stays, nothing new drawn
    PresentPicture();
}

void PresentPicture(void) {
    fc_lock();
    const PlatBitmapHeader *bh = &PictureBuffer.Header;
    uint32_t width = (uint32_t)bh->biWidth, height = (uint32_t)bh->biHeight;
    plat_draw_bitmap(WindowDC, 0, 0, width, height, 0, 0, 0, height, PictureBuffer.Pixels, bh);
    fc_unlock();
}
