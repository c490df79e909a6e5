// The client's conversion into its static buffers, and the drawing of the
// result.
#include "display/frame_convert.h"

#include "state/shell_state.h"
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

// The client's buffers, as the conversion takes them.
static const PcBuffers fc_buffers = {Yuy2WorkBuffer,      YUY2_WORK_BUFFER_SIZE,
                                     PC_WORK_PICTURE,     PictureBuffer.Pixels,
                                     PICTURE_PIXELS_SIZE, &PictureBuffer.Header};

int32_t frame_header_fits(const SharedFrameHeader *header) {
    return pc_header_fits(header, PICTURE_AREA_SIZE, &fc_buffers);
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
    fc_lock();
    const int32_t converted = pc_convert(&fh, block->PictureArea, PICTURE_AREA_SIZE, &fc_buffers);
    fc_unlock();
    return converted;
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
