// The picture request rule, shared by the client's display thread and
// zendral-check's picture loop: at most one picture request of this process
// is unanswered at the server.
//
// The server answers every QorRequested with exactly one QorAvailable, but a
// taker that stops while it waits (a stopped display thread, a session that
// ends early) leaves its request, and later the answer, behind. The next
// taker then does not ask again: it waits for that one outstanding answer
// and takes it as its own first picture. So every QorAvailable taken answers
// the only request, and the picture fields hold still from that QorAvailable
// until the next QorRequested. (Draining the old answer with a zero time-out
// and asking anew would race with a server that answers the old request
// just after the drain: the new taker would take that answer as its own and
// read the picture fields while the server writes the second answer.)
//
// Threads: one taker at a time (the display thread, or the check's main
// thread); the state is atomic so that successive takers and the tests may
// read it from any thread.
#ifndef ZENDRAL_DISPLAY_PICTURE_REQUEST_H
#define ZENDRAL_DISPLAY_PICTURE_REQUEST_H

#include <stdint.h>

// Asks the server for a picture (signals QorRequested) unless a request is
// already outstanding; either way one is outstanding afterwards.
void PictureRequestAsk(void);

// A wait took the QorAvailable that answers the outstanding request.
void PictureRequestAnswered(void);

// 1 while a QorRequested that this process signalled has not been answered
// by a QorAvailable that a taker took, else 0.
int32_t PictureRequestOutstanding(void);

// Forgets an outstanding request: only for a connection to a server that
// has never seen this process's requests (a fresh server in a test), where
// no answer to it can come.
void PictureRequestForget(void);

#endif
