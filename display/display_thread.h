// The display thread: asks the server for one picture at a time, shows it,
// and waits for the user's step before it asks for the next.
//
// At most one picture request is outstanding in the whole process
// (display/picture_request.h): a display thread stopped while it waits
// leaves its request behind, and the next one shows that request's answer
// as its first picture instead of asking again.
#ifndef ZENDRAL_DISPLAY_DISPLAY_THREAD_H
#define ZENDRAL_DISPLAY_DISPLAY_THREAD_H

#include <stdint.h>

// Thread entry; the argument is ignored. Runs until DisplayStopEvent ends
// one of its waits.
void DisplayThread(void *arg);

#endif
