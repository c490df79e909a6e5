// The server's decoding thread: units go in as the protocol loop copies
// them out of UnitArea, pictures come out in output order, so the loop
// answers the client while the source decodes.
//
// Bounds: at most DECODE_PICTURES_MAX pictures wait (the source's thread
// then waits for room), and the units queued take fewer than
// DECODE_UNIT_BYTES_HIGH bytes and DECODE_UNITS_HIGH units before the one
// that crosses the mark; while either mark is reached the loop holds back
// a unit's QorDone, and a unit that comes anyway (its client did not wait)
// is refused. So the queued units never take more than
// DECODE_UNIT_BYTES_HIGH + UNIT_AREA_SIZE bytes.
//
// A source that makes its pictures on demand (take_picture set) gets no
// thread: its units are not even copied, and every call below answers at
// once. Every call here belongs to the loop's thread.
#ifndef ZENDRAL_SERVER_DECODE_DECODE_H
#define ZENDRAL_SERVER_DECODE_DECODE_H

#include "platform/kernel.h"
#include "server/sources/backend.h"

#include <stdint.h>

// Pictures that may wait for the client's requests.
#define DECODE_PICTURES_MAX 8u
// Bytes and count of queued units at which a unit's QorDone waits.
#define DECODE_UNIT_BYTES_HIGH (4u << 20)
#define DECODE_UNITS_HIGH 4096u
// The decoding thread wakes a waiting loop once the queue is below these.
#define DECODE_UNIT_BYTES_LOW (2u << 20)
#define DECODE_UNITS_LOW 2048u

typedef struct Decoder Decoder;

// Starts the thread for `source` (kept by pointer; it must outlive the
// decoder). NULL with a message on stderr when it cannot.
Decoder *decode_start(ServerSource *source);
// Stops the thread and releases every queued unit and picture. NULL: none.
void decode_end(Decoder *d);

// A private event set whenever the loop may have something new to do: a
// picture came, the stream's end was reached, or the units queue fell
// below its low mark. PLAT_NO_HANDLE for an on-demand source.
PlatHandle decode_wake_event(const Decoder *d);

// Copies a unit into the queue. 0, or -1 when the queue is over its marks
// or out of memory (the unit is dropped; the caller logs it).
int decode_unit(Decoder *d, const uint8_t *unit, uint32_t length);
// Queues the stream's end: the source flushes every picture it holds.
void decode_end_of_stream(Decoder *d);
// Wakes the thread when a unit or an end was queued while it was idle. The
// loop calls it once its answer is out, so the wake-up's system call is
// not part of the client's round trip.
void decode_kick(Decoder *d);

// 1 while the units queue is below its marks; else 0, and the decoding
// thread sets the wake event once it is below its low marks.
int decode_units_room(Decoder *d);
// 1 while DECODE_PICTURES_MAX pictures wait.
int decode_pictures_full(Decoder *d);
// 1 once the last queued EndOfStream has been flushed and every picture
// has been taken (also when no EndOfStream was queued since the last
// pause); 0 while some are still to come.
int decode_drained(Decoder *d);

// The next picture in output order, or NULL when none waits. The caller
// packs it and hands it back through the source's release.
void *decode_take(Decoder *d);

// Drops every queued unit and picture and parks the thread between two
// units (a unit being decoded is finished first, its pictures dropped), so
// the loop may call the source's open and drop itself. Returns once the
// thread is parked.
void decode_pause(Decoder *d);
// Lets a parked thread go on.
void decode_resume(Decoder *d);

#endif
