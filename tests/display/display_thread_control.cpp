/*
 * Runs the display thread for the tests and ends it through the shared stop and step events.
 */
#include "display_thread_control.h"

#include "display/display_thread.h"
#include "link/server_link.h"

#include <gtest/gtest.h>

PlatHandle fx_display_start(void) {
    PlatHandle display = plat_thread_start(DisplayThread, NULL);
    EXPECT_NE(PLAT_NO_HANDLE, display) << plat_last_error();
    return display;
}

void fx_display_stop(PlatHandle *display) {
    plat_event_set(DisplayStopEvent);
    plat_event_set(StepEvent);
    EXPECT_EQ(0, plat_wait_one(*display, 10000)) << "display thread did not end";
    plat_close(*display);
    *display = PLAT_NO_HANDLE;
    // Left set, these would reach the next thread started: the stop would end it early.
    plat_event_reset(DisplayStopEvent);
    plat_event_reset(StepEvent);
}
