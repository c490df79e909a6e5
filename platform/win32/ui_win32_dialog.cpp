// Message boxes and the open-file dialog over MessageBoxA and
// GetOpenFileNameA.
#include <stddef.h>
#include <string.h>

#include "platform/win32/ui_win32_internal.h"

#include <commdlg.h>

static_assert(sizeof(void *) != 4 ||
                  sizeof(PlatOpenFileName) == offsetof(OPENFILENAMEA, pvReserved),
              "the short dialog record");
static_assert(offsetof(PlatOpenFileName, owner) == offsetof(OPENFILENAMEA, hwndOwner) &&
                  offsetof(PlatOpenFileName, filter_index) ==
                      offsetof(OPENFILENAMEA, nFilterIndex) &&
                  offsetof(PlatOpenFileName, file) == offsetof(OPENFILENAMEA, lpstrFile) &&
                  offsetof(PlatOpenFileName, flags) == offsetof(OPENFILENAMEA, Flags) &&
                  offsetof(PlatOpenFileName, file_offset) == offsetof(OPENFILENAMEA, nFileOffset) &&
                  offsetof(PlatOpenFileName, template_name) ==
                      offsetof(OPENFILENAMEA, lpTemplateName),
              "the dialog record is the system's, field for field");
static_assert(PLAT_OFN_HIDEREADONLY == OFN_HIDEREADONLY &&
                  PLAT_OFN_ALLOWMULTISELECT == OFN_ALLOWMULTISELECT &&
                  PLAT_OFN_FILEMUSTEXIST == OFN_FILEMUSTEXIST && PLAT_OFN_EXPLORER == OFN_EXPLORER,
              "dialog flags are the system's");

#define UI_MESSAGE_CAPTION "Client"

// Worker threads inside a message box, and whether new worker boxes are
// refused. Guarded by ui_box_lock; any thread.
#define UI_MAX_WORKER_BOXES 16
static CRITICAL_SECTION ui_box_lock;
static INIT_ONCE ui_box_once = INIT_ONCE_STATIC_INIT;
static DWORD ui_box_threads[UI_MAX_WORKER_BOXES];
static int ui_boxes_dismissed;

static BOOL CALLBACK ui_box_init(PINIT_ONCE, PVOID, PVOID *) {
    InitializeCriticalSection(&ui_box_lock);
    return TRUE;
}

static void ui_box_lock_take(void) {
    InitOnceExecuteOnce(&ui_box_once, ui_box_init, NULL, NULL);
    EnterCriticalSection(&ui_box_lock);
}

void plat_show_message(PlatWindow *owner, const char *text) {
    int worker = UiGuiThread != 0 && GetCurrentThreadId() != UiGuiThread;
    int slot = -1;
    if (worker) {
        ui_box_lock_take();
        if (!ui_boxes_dismissed) {
            for (int i = 0; i < UI_MAX_WORKER_BOXES && slot < 0; i++)
                if (ui_box_threads[i] == 0)
                    slot = i;
            if (slot >= 0)
                ui_box_threads[slot] = GetCurrentThreadId();
        }
        int dismissed = ui_boxes_dismissed;
        LeaveCriticalSection(&ui_box_lock);
        if (dismissed)
            return;
    }
    MessageBoxA(UI_HWND(owner), text ? text : "", UI_MESSAGE_CAPTION, MB_OK);
    if (slot >= 0) {
        ui_box_lock_take();
        ui_box_threads[slot] = 0;
        LeaveCriticalSection(&ui_box_lock);
    }
}

// Presses OK in every dialog window of the thread.
static BOOL CALLBACK ui_box_press_ok(HWND window, LPARAM) {
    char cls[16];
    if (GetClassNameA(window, cls, sizeof cls) > 0 && strcmp(cls, "#32770") == 0)
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
}

void plat_dismiss_worker_messages(void) {
    // A worker may be between its check and the box's creation: look a few
    // times, until every worker has left its box.
    for (int round = 0; round < 50; round++) {
        DWORD threads[UI_MAX_WORKER_BOXES];
        int n = 0;
        ui_box_lock_take();
        ui_boxes_dismissed = 1;
        for (int i = 0; i < UI_MAX_WORKER_BOXES; i++)
            if (ui_box_threads[i] != 0)
                threads[n++] = ui_box_threads[i];
        LeaveCriticalSection(&ui_box_lock);
        if (n == 0)
            return;
        for (int i = 0; i < n; i++)
            EnumThreadWindows(threads[i], ui_box_press_ok, 0);
        Sleep(10);
    }
}

// A worker's box runs on the worker's own thread here, so the GUI thread's
// wait need not show it.
int32_t plat_ui_wait_all(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms) {
    return plat_wait_all(count, handles, timeout_ms);
}

int32_t plat_get_open_file_name(PlatOpenFileName *record) {
    if (record == NULL) {
        uerr_set("GetOpenFileNameA: no record");
        return 0;
    }
    if (GetOpenFileNameA((OPENFILENAMEA *)(void *)record))
        return 1;
    DWORD err = CommDlgExtendedError();
    if (err == FNERR_BUFFERTOOSMALL && record->file != NULL && record->file_max >= 2) {
        // The system puts the size it needs into the first two bytes; they
        // would read as a path.
        record->file[0] = '\0';
        record->file[1] = '\0';
    }
    if (err != 0)
        uerr_set("GetOpenFileNameA: dialog error 0x%04lx", (unsigned long)err);
    else
        uerr_set("GetOpenFileNameA: cancelled");
    return 0;
}
