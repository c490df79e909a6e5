// The client's own picture path: the decoded NV12 picture in the shared
// block converted (display/picture_convert.h) into the static bitmap
// PictureBuffer through the static Yuy2WorkBuffer, and its presentation in
// the main window.
//
// Limits: pictures of up to PICTURE_MAX_WIDTH x PICTURE_MAX_HEIGHT pixels
// with a Pitch of up to PICTURE_MAX_WIDTH bytes. A FrameHeader beyond them
// (or Pitch below Width, or planes that would reach past PictureArea) is not
// converted: the last picture stays and nothing new is drawn.
//
// Locking: PictureBuffer (header and pixels) is guarded by one lock, held
// while a picture is converted into it and while PresentPicture hands it to
// plat_draw_bitmap, which copies the pixels before it returns. So a redraw
// from the GUI thread never shows a half-written picture. plat_draw_bitmap
// must therefore never wait for the GUI thread.
#ifndef ZENDRAL_DISPLAY_FRAME_CONVERT_H
#define ZENDRAL_DISPLAY_FRAME_CONVERT_H

#include "display/picture_convert.h"
#include "wire/shared_block.h"
#include "platform/ui.h"

#include <stdint.h>
// Bytes of Yuy2WorkBuffer: two per pixel of the largest picture.
#define YUY2_WORK_BUFFER_SIZE (PICTURE_MAX_WIDTH * PICTURE_MAX_HEIGHT * 2u)
// Bytes of the pixel array of PictureBuffer: three per pixel of the largest
// picture (its stride, 3 x 2048, needs no pad).
#define PICTURE_PIXELS_SIZE (PICTURE_MAX_WIDTH * PICTURE_MAX_HEIGHT * 3u)

// The intermediate YUY2 picture: Height rows in picture order, row i at
// i * 2 * Width. Written and read only by ShowDecodedPicture (display thread).
extern uint8_t Yuy2WorkBuffer[YUY2_WORK_BUFFER_SIZE];

typedef struct PictureBufferData {
    PlatBitmapHeader Header; // all zero until the first conversion
    // Bottom-up rows of Width B, G, R triples, each padded to bitmap_stride().
    alignas(64) uint8_t Pixels[PICTURE_PIXELS_SIZE];
} PictureBufferData;

// The last picture shown. Written by ShowDecodedPicture on the display
// thread, read by PresentPicture on the display and GUI threads; both under
// the picture lock.
extern PictureBufferData PictureBuffer;

// 1 if a picture with this header can be converted without any read or
// write outside PictureArea, Yuy2WorkBuffer or PictureBuffer, else 0.
int32_t frame_header_fits(const SharedFrameHeader *header);

// The first stage alone: NV12 rows of the picture into Yuy2WorkBuffer, with
// the build-time row kernel (MMX where available), as ConvertPicture's
// conversion runs it. The caller has checked the header with
// frame_header_fits.
void BuildYuy2Rows(const uint8_t *luma, const uint8_t *chroma, uint32_t width, uint32_t height,
                   uint32_t pitch, uint32_t interlaced);

// Both stages and the header (pc_convert over Yuy2WorkBuffer and
// PictureBuffer), from the picture fields of `block`, under the picture
// lock; draws nothing. Returns 0, or -1 if
// the header is beyond the limits (PictureBuffer untouched).
int32_t ConvertPicture(const SharedBlock *block);

// Converts the picture in SharedView's picture fields and draws it. Call only
// between QorAvailable and the next QorRequested (the display thread).
void ShowDecodedPicture(void);

// Draws PictureBuffer unscaled at the top-left of WindowDC. Before the first
// conversion the header is all zero and nothing is drawn.
void PresentPicture(void);

#endif
