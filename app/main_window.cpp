// MainWindowProc: buttons, commands, the wheel, painting and destruction.
#include "app/main_window.h"

#include "app/file_choice.h"
#include "app/session.h"
#include "state/shell_state.h"
#include "display/frame_convert.h"

const MainButton MainButtons[BUTTON_COUNT] = {
    {"AVC File", 8, CMD_AVC_FILE},   {"VC1 File", 78, CMD_VC1_FILE},
    {"MP1 File", 148, CMD_MP1_FILE}, {"MP2 File", 218, CMD_MP2_FILE},
    {"Reset", 288, CMD_RESET},       {"Step", 358, CMD_STEP},
};

static void mw_create_buttons(PlatWindow *window) {
    for (uint32_t i = 0; i < BUTTON_COUNT; i++) {
        const MainButton *b = &MainButtons[i];
        plat_create_window(0, PLAT_BUTTON_CLASS, b->label, BUTTON_STYLE, b->left, BUTTON_TOP,
                           BUTTON_WIDTH, BUTTON_HEIGHT, window, b->id, NULL, NULL);
    }
}

static void mw_choose(PlatWindow *window, uint32_t kind) {
    StreamKind = kind;
    ChooseStreamFile(window);
}

static void mw_command(PlatWindow *window, uint32_t id) {
    switch (id) {
    case CMD_AVC_FILE:
        mw_choose(window, STREAM_KIND_AVC);
        break;
    case CMD_VC1_FILE:
        mw_choose(window, STREAM_KIND_VC1);
        break;
    case CMD_MP1_FILE:
        mw_choose(window, STREAM_KIND_MPEG1);
        break;
    case CMD_MP2_FILE:
        mw_choose(window, STREAM_KIND_MPEG2);
        break;
    case CMD_RESET:
        StopSession(window);
        break;
    case CMD_STEP:
        StepOrStart();
        break;
    default:
        break;
    }
}

static void mw_paint(PlatWindow *window) {
    // Nothing of ours to draw before the first session.
    if (FeederThreadHandle == PLAT_NO_HANDLE)
        return;
    PlatPaint paint;
    plat_begin_paint(window, &paint);
    PresentPicture(); // always through WindowDC, not the painting's target
    plat_end_paint(window, &paint);
}

PlatResult MainWindowProc(PlatWindow *window, uint32_t message, PlatWParam wparam,
                          PlatLParam lparam) {
    switch (message) {
    case PLAT_WM_CREATE:
        mw_create_buttons(window);
        break;
    case PLAT_WM_COMMAND:
        mw_command(window, PLAT_LOWORD(wparam));
        break;
    case PLAT_WM_MOUSEWHEEL:
        // One step per message towards the user, whatever the size.
        if (PLAT_WHEEL_DELTA(wparam) < 0)
            StepOrStart();
        break;
    case PLAT_WM_PAINT:
        mw_paint(window);
        break;
    case PLAT_WM_DESTROY:
        // No worker may stay blocked in a message box nobody can answer
        // once the window is gone, or StopSession would wait for it in vain.
        plat_dismiss_worker_messages();
        StopSession(window);
        plat_post_quit(0);
        break;
    default:
        break;
    }
    return plat_def_window_proc(window, message, wparam, lparam);
}
