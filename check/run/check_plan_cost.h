// zendral-check -j: the expected decoding cost of each stream of the plan,
// and the order that starts the costliest first, so that no long vector is
// left decoding alone at the end of a run while the other jobs wait. The
// cost is an estimate from the stream's size and its first header (the
// picture size, and the pictures counted in its first CHECK_COST_HEAD
// bytes, scaled to the whole file); only the start order follows it, the
// reports keep the run order.
#ifndef ZENDRAL_CHECK_RUN_CHECK_PLAN_COST_H
#define ZENDRAL_CHECK_RUN_CHECK_PLAN_COST_H

#include <stddef.h>
#include <stdint.h>

// Bytes of a stream read for its estimate: enough for its headers and the
// first pictures of a large stream.
#define CHECK_COST_HEAD (256u * 1024u)

// What a stream's first bytes tell: the picture size (0 x 0 when no header
// was found) and the pictures that start in them.
typedef struct CheckCostHead {
    uint32_t width, height;
    uint32_t pictures;
} CheckCostHead;

// Reads `head` (the stream's first `length` bytes) of a stream of `kind`
// (a stream kind code; of another, its units are read as H.264's).
CheckCostHead check_cost_head(uint32_t kind, const uint8_t *head, size_t length);

// The expected decoding cost (about ns of one core) of a stream of `kind`
// and `file_bytes` bytes whose first `head_bytes` bytes read as `head`.
uint64_t check_cost_estimate(uint32_t kind, const CheckCostHead *head, uint64_t head_bytes,
                             uint64_t file_bytes);

// The same for the stream at `path` (of CHECK_KIND_NONE: its first start
// code says); 0 when it cannot be read.
uint64_t check_cost_of_file(const char *path, uint32_t kind);

// Fills order[0..count-1] with 0..count-1 sorted by cost, the costliest
// first; equal costs keep their run order. 0, or -1 when out of memory
// (the order is then the run order).
int check_cost_order(const uint64_t *costs, uint32_t count, uint32_t *order);

// The first start position (an index into `order`) whose job runs at a
// lower priority from then on. The streams that cost more than the run's
// even share per job (the sum of every cost over `jobs`) are the run's
// end: they take longest, and cannot be split. While they run, the jobs
// that take the cheaper streams, each one at any later position than the
// last of them, yield the cores to them. `count` (nothing lowered) when no
// stream costs more than the share; one job never does.
uint32_t check_cost_lowered_from(const uint64_t *costs, const uint32_t *order, uint32_t count,
                                 uint32_t jobs);

#endif
