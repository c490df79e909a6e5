// The main window's procedure and its row of push buttons.
#ifndef ZENDRAL_APP_MAIN_WINDOW_H
#define ZENDRAL_APP_MAIN_WINDOW_H

#include "platform/ui.h"

#include <stdint.h>

// Command ids of the buttons.
#define CMD_RESET 1001u
#define CMD_STEP 1002u
#define CMD_AVC_FILE 1003u
#define CMD_VC1_FILE 1004u
#define CMD_MP1_FILE 1005u
#define CMD_MP2_FILE 1006u

// Geometry of the button row, in client pixels.
#define BUTTON_COUNT 6u
#define BUTTON_TOP 8
#define BUTTON_WIDTH 64
#define BUTTON_HEIGHT 24
#define BUTTON_STYLE (PLAT_WS_CHILD | PLAT_WS_VISIBLE)

typedef struct MainButton {
    const char *label;
    int32_t left; // left edge; 70 px apart, 6 px between neighbours
    uint32_t id;  // control id and command id
} MainButton;

// The buttons in the order they are created.
extern const MainButton MainButtons[BUTTON_COUNT];

// The window procedure of the "Application" class. Every message is passed
// on to plat_def_window_proc afterwards, and its result returned.
PlatResult MainWindowProc(PlatWindow *window, uint32_t message, PlatWParam wparam,
                          PlatLParam lparam);

#endif
