// Window classes, windows, messages and the message loop over RegisterClassA,
// CreateWindowExA, SendMessageA, DefWindowProcA and GetMessageA.
#include <stddef.h>
#include <string.h>

#include "platform/win32/ui_win32_internal.h"

// Callers' message numbers go to the system untranslated, so a mismatch has to stop the build
// here; at run time it would silently send a different message.
static_assert(PLAT_WM_CREATE == WM_CREATE && PLAT_WM_DESTROY == WM_DESTROY &&
                  PLAT_WM_PAINT == WM_PAINT && PLAT_WM_CLOSE == WM_CLOSE &&
                  PLAT_WM_QUIT == WM_QUIT && PLAT_WM_SETICON == WM_SETICON &&
                  PLAT_WM_COMMAND == WM_COMMAND && PLAT_WM_MOUSEWHEEL == WM_MOUSEWHEEL,
              "message numbers are the system's");
static_assert(PLAT_ICON_SMALL == ICON_SMALL && PLAT_ICON_BIG == ICON_BIG, "icon kinds");
static_assert(PLAT_WS_OVERLAPPEDWINDOW == WS_OVERLAPPEDWINDOW &&
                  PLAT_WS_CLIPCHILDREN == WS_CLIPCHILDREN && PLAT_WS_VISIBLE == WS_VISIBLE &&
                  PLAT_WS_CHILD == WS_CHILD,
              "style bits are the system's");
static_assert(PLAT_COLOR_BTNFACE == COLOR_BTNFACE, "system colours");
// Both kinds of procedure exchange these values by plain conversion. A narrower type would cut off
// pointers that travel in wparam, lparam or the result.
static_assert(sizeof(PlatWParam) == sizeof(WPARAM) && sizeof(PlatLParam) == sizeof(LPARAM) &&
                  sizeof(PlatResult) == sizeof(LRESULT),
              "message values are the system's");

// Stays 0 until the first plat_register_class call that passes its checks, then keeps that
// thread's id. plat_draw_bitmap compares against it to tell a worker from the GUI thread.
DWORD UiGuiThread;

// The layer's procedures use the C calling convention, the system's use
// WINAPI; each registered class gets one of these fixed trampolines, bound
// to its procedure by slot. Written once per class on the GUI thread before
// any window of the class exists, then read by the system's dispatch.
#define UI_MAX_CLASSES 8
static PlatWindowProc ui_class_procs[UI_MAX_CLASSES];
// Classes registered so far, which is also the next free slot. It never goes down, so the limit of
// 8 holds for the whole process.
static int ui_class_count;

// The slot is a template argument because the system passes no class data to a window procedure:
// each instance has its own address and so knows its table entry even for the first messages, sent
// before CreateWindowExA returns.
template <int Slot>
static LRESULT CALLBACK ui_trampoline(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return ui_class_procs[Slot](UI_WINDOW(hwnd), message, wparam, lparam);
}

// Entry i must be the instance for slot i, and the list must grow with UI_MAX_CLASSES: a missing
// entry would be a null procedure.
static const WNDPROC ui_trampolines[UI_MAX_CLASSES] = {
    ui_trampoline<0>, ui_trampoline<1>, ui_trampoline<2>, ui_trampoline<3>,
    ui_trampoline<4>, ui_trampoline<5>, ui_trampoline<6>, ui_trampoline<7>,
};

// The handle of the program's own executable. It takes no reference, so it is not to be freed.
void *plat_module_instance(void) {
    return (void *)GetModuleHandleA(NULL);
}

int plat_register_class(const PlatWindowClass *wc) {
    if (wc == NULL || wc->proc == NULL || wc->class_name == NULL) {
        uerr_set("RegisterClassA: no class, procedure or class name");
        return PLAT_ERROR;
    }
    // Slots run from 0 to 7; with eight classes registered there is no trampoline left for a
    // ninth.
    if (ui_class_count == UI_MAX_CLASSES) {
        uerr_set("RegisterClassA(%s): at most %d classes", wc->class_name, UI_MAX_CLASSES);
        return PLAT_ERROR;
    }
    if (UiGuiThread == 0)
        UiGuiThread = GetCurrentThreadId();
    int slot = ui_class_count;
    // Filled in before RegisterClassA, so the trampoline never finds an empty slot once a window
    // of the class can exist.
    ui_class_procs[slot] = wc->proc;
    WNDCLASSA c;
    memset(&c, 0, sizeof c);
    c.style = wc->style;
    c.lpfnWndProc = ui_trampolines[slot];
    c.cbClsExtra = wc->class_extra;
    c.cbWndExtra = wc->window_extra;
    c.hInstance = (HINSTANCE)wc->instance;
    c.hIcon = (HICON)(void *)wc->icon;
    c.hCursor = (HCURSOR)wc->cursor;
    // The system's convention: a system colour brush is the colour index + 1.
    c.hbrBackground = (HBRUSH)(uintptr_t)(wc->background + 1);
    c.lpszMenuName = wc->menu_name;
    c.lpszClassName = wc->class_name;
    if (RegisterClassA(&c) == 0) {
        uerr_win("RegisterClassA", wc->class_name, GetLastError());
        // The count was not raised, so the next registration takes this same slot again.
        ui_class_procs[slot] = NULL;
        return PLAT_ERROR;
    }
    ui_class_count++;
    return PLAT_OK;
}

// The window procedure already runs during this call, for WM_CREATE among others, so it sees the
// window before the caller has the returned pointer.
PlatWindow *plat_create_window(uint32_t ex_style, const char *class_name, const char *title,
                               uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                               PlatWindow *parent, uint32_t id, void *instance,
                               void *create_param) {
    // The system reads this one parameter as a child's id or as a menu, depending on WS_CHILD. For
    // other windows `id` is ignored, and NULL leaves them the menu of their class.
    HMENU menu_or_id = (style & WS_CHILD) ? (HMENU)(uintptr_t)id : NULL;
    HWND h = CreateWindowExA(ex_style, class_name, title, style, x, y, width, height,
                             UI_HWND(parent), menu_or_id, (HINSTANCE)instance, create_param);
    if (h == NULL) {
        uerr_win("CreateWindowExA", class_name, GetLastError());
        return NULL;
    }
    return UI_WINDOW(h);
}

// Must run on the thread that created the window. The procedure gets WM_DESTROY before this
// returns.
void plat_destroy_window(PlatWindow *window) {
    DestroyWindow(UI_HWND(window));
}

// Screen coordinates of the whole window, frame included; right and bottom lie just outside it. On
// failure `out` is left as it was.
int plat_get_window_rect(PlatWindow *window, PlatRect *out) {
    RECT r;
    if (out == NULL || !GetWindowRect(UI_HWND(window), &r)) {
        uerr_win("GetWindowRect", "", GetLastError());
        return PLAT_ERROR;
    }
    *out = {r.left, r.top, r.right, r.bottom};
    return PLAT_OK;
}

// Client coordinates, so left and top are 0 and right and bottom are the width and height of the
// drawable area.
int plat_get_client_rect(PlatWindow *window, PlatRect *out) {
    RECT r;
    if (out == NULL || !GetClientRect(UI_HWND(window), &r)) {
        uerr_win("GetClientRect", "", GetLastError());
        return PLAT_ERROR;
    }
    *out = {r.left, r.top, r.right, r.bottom};
    return PLAT_OK;
}

// The size includes the frame. The position is in screen coordinates for a top-level window and
// relative to the parent's client area for a child.
int plat_move_window(PlatWindow *window, int32_t x, int32_t y, int32_t width, int32_t height,
                     int repaint) {
    if (!MoveWindow(UI_HWND(window), x, y, width, height, repaint ? TRUE : FALSE)) {
        uerr_win("MoveWindow", "", GetLastError());
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

// MAKEINTRESOURCEA keeps only the low 16 bits of the id: 0x10001 would load resource 1. Icons from
// LoadIconA are shared, so the caller must not destroy them.
PlatIcon *plat_load_icon(void *instance, uint32_t resource_id) {
    HICON icon = LoadIconA((HINSTANCE)instance, MAKEINTRESOURCEA(resource_id));
    if (icon == NULL) {
        uerr_win("LoadIconA", "", GetLastError());
        return NULL;
    }
    return (PlatIcon *)(void *)icon;
}

// Returns only once the window's procedure has answered. For a window of another thread, that
// means waiting until that thread handles messages.
PlatResult plat_send_message(PlatWindow *window, uint32_t message, PlatWParam wparam,
                             PlatLParam lparam) {
    return SendMessageA(UI_HWND(window), message, wparam, lparam);
}

PlatResult plat_def_window_proc(PlatWindow *window, uint32_t message, PlatWParam wparam,
                                PlatLParam lparam) {
    return DefWindowProcA(UI_HWND(window), message, wparam, lparam);
}

// Must run on the thread that created the windows, since a thread receives only its own messages.
// Returns the code given to plat_post_quit, or -1 when GetMessageA fails.
int32_t plat_run_message_loop(void) {
    MSG msg;
    memset(&msg, 0, sizeof msg);
    // No TranslateMessage: the program reads no keyboard characters.
    for (;;) {
        // The BOOL has three outcomes: positive for a message, 0 for WM_QUIT, -1 for an error.
        // Testing it only for non-zero would dispatch a stale message after an error.
        BOOL r = GetMessageA(&msg, NULL, 0, 0);
        if (r == 0)
            return (int32_t)msg.wParam;
        if (r < 0) {
            uerr_win("GetMessageA", "", GetLastError());
            return -1;
        }
        DispatchMessageA(&msg);
    }
}

// Ends the loop of the calling thread only, so call it from a window procedure there. Messages
// already posted are still handled first.
void plat_post_quit(int32_t code) {
    PostQuitMessage(code);
}
