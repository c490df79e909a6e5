// The display thread: asks the server for one picture at a time, shows it,
// and waits for the user's step before it asks for the next.
//
// At most one picture request is outstanding in the whole process. The
// server answers every QorRequested with exactly one QorAvailable, but a
// display thread that is stopped while it waits leaves its request (and
// later the answer) behind. The next display thread then does not ask
// again: it waits for that one outstanding answer and shows it as its first
// picture. So every QorAvailable the client takes answers its only request,
// and the picture fields hold still from that QorAvailable until the
// client's next QorRequested. (Draining the old answer with a zero time-out
// and asking anew would race with a server that answers the old request
// just after the drain: the new thread would take that answer as its own
// and read the picture fields while the server writes the second answer.)
#ifndef ZENDRAL_DISPLAY_DISPLAY_THREAD_H
#define ZENDRAL_DISPLAY_DISPLAY_THREAD_H

#include <stdint.h>

// Thread entry; the argument is ignored. Runs until DisplayStopEvent ends
// one of its waits.
void DisplayThread(void *arg);

// 1 while a QorRequested that this process signalled has not been answered
// by a QorAvailable that a display thread took, else 0.
int32_t DisplayRequestOutstanding(void);

#endif
