// zendral-check's picture pipeline: takes each picture out of the shared
// block at once (so the next request can go out), then hashes it (and, where
// asked, converts it with the client's own conversion and hashes the bitmap)
// on worker threads, runs the stream's ordered work (a hash over the whole
// output) picture after picture, and hands the results back in index order.
//
// Threads: check_pipeline_submit, _deliver and _finish are called from one
// thread (the picture loop); `done` runs on that same thread, inside those
// calls, never concurrently and in increasing index order. `ordered` runs on
// the worker threads, one call at a time, in increasing index order, each
// call ordered after the one before (a lock hand-over) and before the
// picture's `done`. Workers touch only their slot and their own work buffer.
//
// Memory: (workers + CHECK_PIPELINE_SPARE_SLOTS) slots, each holding one
// picture's bytes (3.1 MB at 1080p) and, once a picture of it was converted,
// its bitmap (6.2 MB), or split, its chroma planes (0.8 MB), sized to the largest picture seen,
// plus one YUY2 work row per worker (the conversion goes row by row); submit waits while every slot
// is taken, so the total stays bounded whatever the stream's length.
#ifndef ZENDRAL_CHECK_SESSION_CHECK_PIPELINE_H
#define ZENDRAL_CHECK_SESSION_CHECK_PIPELINE_H

#include "wire/shared_block.h"
#include "check/model/check_result.h"

#include <stdint.h>

// Slots beyond one per worker: a picture can be copied in, and a finished
// one can wait for its turn, while every worker is busy.
#define CHECK_PIPELINE_SPARE_SLOTS 2u
// The most workers a pipeline starts.
#define CHECK_PIPELINE_MAX_WORKERS 16u
// The most check_pipeline_default_workers gives: with the colour tables and
// the block, ten 1080p slots keep the check under 200 MB.
#define CHECK_PIPELINE_DEFAULT_WORKERS 8u

// submit's results besides 0.
#define CHECK_PIPELINE_REFUSED -2 // the header cannot be converted and hashed
#define CHECK_PIPELINE_FAILED -3  // out of memory or no thread; see check_pipeline_error

typedef struct CheckPipeline CheckPipeline;

// One converted and hashed picture. `header` is the FrameHeader as taken;
// `planes` the picture's bytes as copied out of PictureArea (luma rows, then
// chroma rows, `header->Pitch` apart); `result` has every field but those
// the caller adds (wait_us is what submit was given); `bgr_bottom_up` the
// client's bitmap, rows `stride` bytes apart, the first the picture's
// bottom row. All valid during the call only. A non-zero return stops the
// pipeline: later pictures are not delivered, and submit and finish return
// that value.
// `bgr_bottom_up` is NULL (and `result->bgr_md5` empty) for a picture
// submitted without CHECK_PIPELINE_BGR.
typedef int (*CheckPictureDone)(void *ctx, uint32_t index, const SharedFrameHeader *header,
                                const uint8_t *planes, const CheckPicture *result,
                                const uint8_t *bgr_bottom_up, uint32_t stride);

// The stream's work that must see the pictures in order (`planes` as for
// `done`; `planar_chroma` the chroma as yuv420p holds it, every Cb row then
// every Cr row, (Width + 1) / 2 samples a row, or NULL without
// CHECK_PIPELINE_PLANAR; both valid during the call only).
typedef void (*CheckPictureOrdered)(void *ctx, uint32_t index, const SharedFrameHeader *header,
                                    const uint8_t *planes, const uint8_t *planar_chroma);

// Starts `workers` worker threads (at most CHECK_PIPELINE_MAX_WORKERS). With
// 0 workers every picture is worked on and delivered inside submit: the
// serial path. `ordered` may be NULL. Returns NULL, with
// check_pipeline_error(), when out of memory or a thread cannot start. The
// colour tables must be built before a picture is converted.
CheckPipeline *check_pipeline_start(uint32_t workers, CheckPictureDone done,
                                    CheckPictureOrdered ordered, void *ctx);

// Workers a run on this machine should use: one per processor beyond the
// picture loop's and the server's, at least 1, at most
// CHECK_PIPELINE_DEFAULT_WORKERS (each costs a slot's memory).
uint32_t check_pipeline_default_workers(void);

// 1 if a picture with this header can be submitted (converted without any
// read outside PictureArea, and hashed as framemd5 does), else 0.
int check_pipeline_accepts(const SharedFrameHeader *header);

// submit's work flags besides the NV12 hash, which every picture gets
// unless CHECK_PIPELINE_NO_NV12 leaves it out (`result->nv12_md5` empty,
// `nv12_size` still the bytes it would hash).
#define CHECK_PIPELINE_BGR 1u     // convert to the client's bitmap and hash it
#define CHECK_PIPELINE_PLANAR 2u  // split the chroma pairs for `ordered`, beforehand
#define CHECK_PIPELINE_NO_NV12 4u // no per-picture NV12 hash: nothing shows or compares it

// Copies the picture's used bytes out of `picture_area` (PICTURE_AREA_SIZE
// bytes) into a free slot, waiting while every slot is busy (delivering what
// is ready meanwhile), and hands it to the workers with the `work` flags.
// Indexes must come in order from 0. Returns 0; CHECK_PIPELINE_REFUSED
// (nothing taken) if check_pipeline_accepts says 0; CHECK_PIPELINE_FAILED on
// a resource failure; or the non-zero value a `done` call returned.
int check_pipeline_submit(CheckPipeline *p, uint32_t index, const SharedFrameHeader *header,
                          const uint8_t *picture_area, uint32_t wait_us, uint32_t work);

// Delivers the results that are ready, without waiting. Returns 0 or the
// value that stopped the pipeline.
int check_pipeline_deliver(CheckPipeline *p);

// Waits for every submitted picture and delivers the rest (unless
// stopped), then readies the pipeline for another stream: indexes start
// from 0 again and it runs again, with its workers and slots kept (a suite
// of short vectors pays for threads and buffers once). Returns 0 or the
// value that stopped the stream's pictures.
int check_pipeline_drain(CheckPipeline *p);

// A drained (or new) pipeline's callbacks for the next stream. Picture loop
// only, between streams.
void check_pipeline_bind(CheckPipeline *p, CheckPictureDone done, CheckPictureOrdered ordered,
                         void *ctx);

// Waits for every submitted picture, delivers the rest (unless stopped),
// ends the workers and frees everything. Returns 0 or the value that
// stopped the pipeline. NULL does nothing and returns 0.
int check_pipeline_finish(CheckPipeline *p);

// The last resource failure, naming the call; never NULL.
const char *check_pipeline_error(void);

// Builds the client's colour tables (48 MB) the first time a picture is to be
// converted to BGR, so a suite run that converts none never fills them.
// Main thread only, before a picture goes to the threads that read them.
void check_pipeline_colour_tables(void);

#endif
