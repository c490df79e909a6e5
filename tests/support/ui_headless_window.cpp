// Headless windows, classes, the message loop and the open-file dialog:
// records for tests, never shown.
#include "tests/support/ui_headless.h"
#include "platform/kernel.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Fixed capacities, so entries never move and handles can point straight into the arrays. When
// full, registering a class or creating a window returns an error, the queue refuses the message,
// and further dialogs, scripts and journal lines are dropped.
#define HL_MAX_CLASSES 16
#define HL_MAX_WINDOWS 64
#define HL_MAX_DIALOGS 64
#define HL_MAX_SCRIPTS 16
#define HL_MAX_QUEUE 256
#define HL_JOURNAL_LINE 96
#define HL_MAX_JOURNAL 1024

struct PlatWindow {
    // The same index selects the window's record in g_hw_windows, its handle in
    // g_hw_window_objects and its drawing context in g_hw_dcs.
    uint32_t index; // into g_hw_windows
};
struct PlatDC {
    PlatWindow *window;
};
struct PlatIcon {
    uint32_t resource_id;
};

typedef struct HlQueued {
    PlatWindow *window;
    uint32_t message;
    PlatWParam wparam;
    PlatLParam lparam;
    PlatHandle done; // set once dispatched
} HlQueued;

typedef struct HlScript {
    int confirm;
    // Heap copy owned by the script entry until a dialog takes the entry over or a reset frees it;
    // NULL for a cancel.
    char *result;
    size_t size;
} HlScript;

// Everything below is guarded by hw_lock(); the window procedures are called
// with it released.
static HeadlessClass g_hw_classes[HL_MAX_CLASSES];
static uint32_t g_hw_class_count;
// Destroyed windows stay here, marked as such, until headless_ui_reset(), so that indexes stay
// stable and tests can still inspect them.
static HeadlessWindow g_hw_windows[HL_MAX_WINDOWS];
static PlatWindow g_hw_window_objects[HL_MAX_WINDOWS];
static PlatDC g_hw_dcs[HL_MAX_WINDOWS];
static uint32_t g_hw_window_count;
static HeadlessDialog g_hw_dialogs[HL_MAX_DIALOGS];
static uint32_t g_hw_dialog_count;
static HlScript g_hw_scripts[HL_MAX_SCRIPTS];
static uint32_t g_hw_script_count;
static char g_hw_journal[HL_MAX_JOURNAL][HL_JOURNAL_LINE];
static uint32_t g_hw_journal_count;
static HeadlessCallHook g_hw_call_hook;
static char g_hw_fail_call[32];
static uint32_t g_hw_dismiss_count;
// The message queue of the loop, oldest first.
static HlQueued g_hw_queue[HL_MAX_QUEUE];
// A ring: entry i sits at (head + i) % HL_MAX_QUEUE. With head 250 and length 10, the next message
// goes to slot 4.
static uint32_t g_hw_queue_head, g_hw_queue_len;
// Quit posted (and its code) since the loop started.
static int g_hw_quit_posted;
static int32_t g_hw_quit_code;
// Loop state: 0 never ran, 1 running, 2 ended.
static int g_hw_loop_state;
// Icons handed out by plat_load_icon; one per resource id asked for.
static PlatIcon g_hw_icons[8];
static uint32_t g_hw_icon_count;

// Events: something was posted (auto-reset); the loop started / ended
// (manual-reset). Made once, on first use.
static PlatHandle g_hw_posted, g_hw_loop_started, g_hw_loop_ended;

// Kept per thread, so a failure on one thread does not replace the text another is about to read.
// Successful calls leave the old text in place.
static thread_local char t_hw_error[160] = "no error";

// The lock behind hw_lock(); taken from any thread.
static PlatLock g_hw_lock = PLAT_LOCK_INIT;

static void hw_lock(void) {
    plat_lock_acquire(&g_hw_lock);
}

static void hw_unlock(void) {
    plat_lock_release(&g_hw_lock);
}

static void hw_make_events(void) {
    // The initialiser of a local static runs once even when several threads arrive together, and
    // the others wait for it. Every function that uses the events on a path that may come first
    // calls this beforehand.
    static int made = [] {
        g_hw_posted = plat_event_create(NULL, 0, 0, NULL);
        g_hw_loop_started = plat_event_create(NULL, 1, 0, NULL);
        g_hw_loop_ended = plat_event_create(NULL, 1, 0, NULL);
        return 1;
    }();
    (void)made;
}

// Adds a journal line and runs the call hook with it, outside the lock.
static void hw_note(const char *format, ...) {
    // Longer entries are cut to 95 characters and a NUL. The hook gets this local buffer, so it
    // must copy the text if it wants to keep it.
    char line[HL_JOURNAL_LINE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    hw_lock();
    if (g_hw_journal_count < HL_MAX_JOURNAL)
        memcpy(g_hw_journal[g_hw_journal_count++], line, sizeof line);
    // The hook is copied and then called after unlocking, so that it can use the headless
    // functions, which take this lock. It still runs when the journal is full and the line was not
    // stored.
    HeadlessCallHook hook = g_hw_call_hook;
    hw_unlock();
    if (hook)
        hook(line);
}

// 1 if a test asked this call to fail (the request is used up).
static int hw_should_fail(const char *call) {
    hw_lock();
    // An empty stored name means no request, as callers pass non-empty names. Clearing it on a
    // match makes the failure happen once; a request for another call stays pending.
    int fail = strcmp(g_hw_fail_call, call) == 0;
    if (fail)
        g_hw_fail_call[0] = '\0';
    hw_unlock();
    return fail;
}

static void hw_set_error(const char *call, const char *why) {
    snprintf(t_hw_error, sizeof t_hw_error, "%s: %s", call, why);
}

// The record of a live window; NULL for an unknown or destroyed one. Lock held.
static HeadlessWindow *hw_record(PlatWindow *window) {
    // After a reset the count starts at 0 again, so an old handle is unknown until its slot is
    // reused; from then on it names the new window in that slot.
    if (window == NULL || window->index >= g_hw_window_count)
        return NULL;
    HeadlessWindow *w = &g_hw_windows[window->index];
    return w->destroyed ? NULL : w;
}

// Finds the procedure through the window's class name, and returns it so that callers can run it
// without the lock. NULL for a destroyed or unknown window and for a class that was not
// registered, such as the built-in button. If a name was registered twice, the later one wins.
static PlatWindowProc hw_proc_of(PlatWindow *window) {
    PlatWindowProc proc = NULL;
    hw_lock();
    HeadlessWindow *w = hw_record(window);
    if (w) {
        for (uint32_t i = 0; i < g_hw_class_count; i++) {
            if (strcmp(g_hw_classes[i].name, w->class_name) == 0)
                proc = g_hw_classes[i].wc.proc;
        }
    }
    hw_unlock();
    return proc;
}

void headless_ui_reset(void) {
    // Runs before hw_lock() is taken, so the two locks are never held together here.
    headless_reset();
    hw_make_events();
    hw_lock();
    g_hw_class_count = g_hw_window_count = g_hw_dialog_count = 0;
    for (uint32_t i = 0; i < g_hw_script_count; i++)
        free(g_hw_scripts[i].result);
    g_hw_script_count = 0;
    g_hw_journal_count = 0;
    g_hw_call_hook = NULL;
    g_hw_fail_call[0] = '\0';
    g_hw_dismiss_count = 0;
    // Wakes any headless_send() still waiting on a queued message, which would otherwise wait
    // until its time-out.
    for (uint32_t i = 0; i < g_hw_queue_len; i++)
        plat_event_set(g_hw_queue[(g_hw_queue_head + i) % HL_MAX_QUEUE].done);
    g_hw_queue_head = g_hw_queue_len = 0;
    g_hw_quit_posted = 0;
    g_hw_quit_code = 0;
    g_hw_loop_state = 0;
    g_hw_icon_count = 0;
    hw_unlock();
    // The events outlive the reset, so their state must be cleared: a set start event would let
    // headless_wait_for_loop() return before the next loop runs, and a set end event would make
    // headless_send() give up at once.
    plat_event_reset(g_hw_posted);
    plat_event_reset(g_hw_loop_started);
    plat_event_reset(g_hw_loop_ended);
}

// ---- the layer's calls --------------------------------------------------------

void *plat_module_instance(void) {
    // Only the address matters: it gives callers a non-NULL instance that stays the same for the
    // whole run.
    static char module;
    return &module;
}

const char *plat_ui_last_error(void) {
    return t_hw_error;
}

int plat_register_class(const PlatWindowClass *window_class) {
    const char *name = window_class && window_class->class_name ? window_class->class_name : "";
    // Noted before the checks, so refused registrations appear in the journal too.
    hw_note("register_class %s", name);
    if (hw_should_fail("no_display")) {
        hw_set_error("plat_register_class", "no display could be opened");
        return PLAT_NO_DISPLAY;
    }
    if (hw_should_fail("register_class") || window_class == NULL || window_class->proc == NULL) {
        hw_set_error("plat_register_class", "refused");
        return PLAT_ERROR;
    }
    hw_lock();
    int rc = PLAT_ERROR;
    if (g_hw_class_count < HL_MAX_CLASSES) {
        HeadlessClass *c = &g_hw_classes[g_hw_class_count++];
        c->wc = *window_class;
        snprintf(c->name, sizeof c->name, "%s", name);
        // Points the stored class at its own copy of the name, so the caller's string need not
        // outlive this call.
        c->wc.class_name = c->name;
        rc = PLAT_OK;
    }
    hw_unlock();
    if (rc != PLAT_OK)
        hw_set_error("plat_register_class", "too many classes");
    return rc;
}

PlatWindow *plat_create_window(uint32_t ex_style, const char *class_name, const char *title,
                               uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                               PlatWindow *parent, uint32_t id, void *instance,
                               void *create_param) {
    (void)instance;
    hw_note("create_window %s %s", class_name ? class_name : "", title ? title : "");
    if (hw_should_fail("create_window") || class_name == NULL) {
        hw_set_error("plat_create_window", "refused");
        return NULL;
    }
    // Buttons are built in: they need no registered class but do need a live parent, and they get
    // no PLAT_WM_CREATE.
    int is_button = strcmp(class_name, PLAT_BUTTON_CLASS) == 0;
    hw_lock();
    int known = is_button;
    for (uint32_t i = 0; i < g_hw_class_count && !known; i++)
        known = strcmp(g_hw_classes[i].name, class_name) == 0;
    // Checked under the same lock that claims the slot below, so two threads cannot take the last
    // one. The record is also filled before unlocking, so readers never see it half made.
    if (!known || g_hw_window_count == HL_MAX_WINDOWS || (is_button && !hw_record(parent))) {
        hw_unlock();
        hw_set_error("plat_create_window", known ? "no room or no parent" : "unknown class");
        return NULL;
    }
    uint32_t index = g_hw_window_count++;
    HeadlessWindow *w = &g_hw_windows[index];
    memset(w, 0, sizeof *w);
    PlatWindow *handle = &g_hw_window_objects[index];
    handle->index = index;
    w->handle = handle;
    snprintf(w->class_name, sizeof w->class_name, "%s", class_name);
    snprintf(w->title, sizeof w->title, "%s", title ? title : "");
    w->ex_style = ex_style;
    w->style = style;
    w->rect = {x, y, x + width, y + height};
    // Only windows without a parent have the simulated frame. A 400 x 300 top-level window gets a
    // client area of 384 x 261, a child of that size keeps 400 x 300, and sizes smaller than the
    // frame give 0.
    int framed = parent == NULL;
    int32_t cw = width - (framed ? 2 * HEADLESS_FRAME_SIDE : 0);
    int32_t ch = height - (framed ? HEADLESS_FRAME_TOP + HEADLESS_FRAME_SIDE : 0);
    w->client = {0, 0, cw > 0 ? cw : 0, ch > 0 ? ch : 0};
    w->parent = parent;
    w->id = id;
    hw_unlock();

    // Sent after unlocking because the procedure may query this window or create children, which
    // take the lock. The window is already recorded by then, so such calls succeed and the
    // children get higher indexes than their parent. The procedure's return value is not used.
    if (!is_button) {
        PlatWindowProc proc = hw_proc_of(handle);
        if (proc)
            proc(handle, PLAT_WM_CREATE, 0, (PlatLParam)create_param);
    }
    return handle;
}

void plat_destroy_window(PlatWindow *window) {
    hw_lock();
    // Makes a second destroy of the same window do nothing: no journal line and no second
    // PLAT_WM_DESTROY.
    int alive = hw_record(window) != NULL;
    hw_unlock();
    if (!alive)
        return;
    hw_note("destroy_window");
    // The procedure runs while the window and its children still count as live, so it can query
    // them during PLAT_WM_DESTROY. They are marked only afterwards; direct children are marked
    // along with the window and get no message of their own.
    PlatWindowProc proc = hw_proc_of(window);
    if (proc)
        proc(window, PLAT_WM_DESTROY, 0, 0);
    hw_lock();
    for (uint32_t i = 0; i < g_hw_window_count; i++) {
        if (g_hw_windows[i].parent == window || g_hw_windows[i].handle == window)
            g_hw_windows[i].destroyed = 1;
    }
    hw_unlock();
}

int plat_get_window_rect(PlatWindow *window, PlatRect *out) {
    hw_lock();
    HeadlessWindow *w = hw_record(window);
    if (w)
        *out = w->rect;
    hw_unlock();
    // Outside the lock the pointer is only compared with NULL, never followed.
    return w ? PLAT_OK : PLAT_ERROR;
}

int plat_get_client_rect(PlatWindow *window, PlatRect *out) {
    hw_lock();
    HeadlessWindow *w = hw_record(window);
    if (w)
        *out = w->client;
    hw_unlock();
    return w ? PLAT_OK : PLAT_ERROR;
}

int plat_move_window(PlatWindow *window, int32_t x, int32_t y, int32_t width, int32_t height,
                     int repaint) {
    hw_note("move_window %d %d %d %d %d", x, y, width, height, repaint);
    hw_lock();
    HeadlessWindow *w = hw_record(window);
    if (w) {
        // The frame's thickness is what the outer size has beyond the client size, whose left and
        // top are 0. A 400 x 300 window with a 384 x 261 client yields 16 and 39, so moving it to
        // 800 x 600 gives a 784 x 561 client. A child yields 0 and 0. The window procedure is not
        // told of the change.
        int32_t frame_w = (w->rect.right - w->rect.left) - w->client.right;
        int32_t frame_h = (w->rect.bottom - w->rect.top) - w->client.bottom;
        w->rect = {x, y, x + width, y + height};
        w->client = {0, 0, width - frame_w, height - frame_h};
    }
    hw_unlock();
    return w ? PLAT_OK : PLAT_ERROR;
}

// The same resource id gives the same pointer until a reset, so tests can compare icons by
// address. Once all slots are taken, a new id gives NULL.
PlatIcon *plat_load_icon(void *instance, uint32_t resource_id) {
    (void)instance;
    hw_note("load_icon %u", resource_id);
    hw_lock();
    PlatIcon *icon = NULL;
    for (uint32_t i = 0; i < g_hw_icon_count; i++) {
        if (g_hw_icons[i].resource_id == resource_id)
            icon = &g_hw_icons[i];
    }
    if (!icon && g_hw_icon_count < sizeof g_hw_icons / sizeof g_hw_icons[0]) {
        icon = &g_hw_icons[g_hw_icon_count++];
        icon->resource_id = resource_id;
    }
    hw_unlock();
    return icon;
}

PlatResult plat_send_message(PlatWindow *window, uint32_t message, PlatWParam wparam,
                             PlatLParam lparam) {
    // Calls the procedure directly on the caller's thread, past the queue. Buttons and destroyed
    // windows have no procedure to find and go to the default processing.
    PlatWindowProc proc = hw_proc_of(window);
    if (proc)
        return proc(window, message, wparam, lparam);
    return plat_def_window_proc(window, message, wparam, lparam);
}

PlatResult plat_def_window_proc(PlatWindow *window, uint32_t message, PlatWParam wparam,
                                PlatLParam lparam) {
    switch (message) {
    case PLAT_WM_CLOSE:
        // Closing only destroys the window. The loop keeps running until something, typically the
        // procedure on PLAT_WM_DESTROY, calls plat_post_quit().
        plat_destroy_window(window);
        return 0;
    case PLAT_WM_SETICON: {
        // Noted before the lock is taken, since hw_note() takes it too. Any wparam other than
        // PLAT_ICON_BIG counts as the small icon.
        hw_note("set_icon %s", wparam == PLAT_ICON_BIG ? "big" : "small");
        PlatIcon *old = NULL;
        hw_lock();
        HeadlessWindow *w = hw_record(window);
        if (w) {
            PlatIcon **slot = wparam == PLAT_ICON_BIG ? &w->icon_big : &w->icon_small;
            old = *slot;
            *slot = (PlatIcon *)lparam;
            w->icon_sets++;
        }
        hw_unlock();
        // Returns the icon that was replaced, or 0 when there was none or the window is gone.
        return (PlatResult)old;
    }
    default:
        return 0;
    }
}

PlatDC *plat_get_dc(PlatWindow *window) {
    hw_note("get_dc");
    hw_lock();
    PlatDC *dc = NULL;
    if (hw_record(window)) {
        // Each window has one context, so repeated calls and plat_begin_paint() give the same
        // pointer, and a test can match a recorded drawing to its window.
        dc = &g_hw_dcs[window->index];
        dc->window = window;
    }
    hw_unlock();
    return dc;
}

PlatDC *plat_begin_paint(PlatWindow *window, PlatPaint *paint) {
    hw_lock();
    HeadlessWindow *w = hw_record(window);
    // Zeroed first, so that for a destroyed or unknown window the returned context is NULL and the
    // area empty. Painting leaves no journal line; the window's paints counter records it.
    memset(paint, 0, sizeof *paint);
    if (w) {
        w->paints++;
        paint->dc = &g_hw_dcs[window->index];
        paint->dc->window = window;
        paint->area = w->client;
    }
    hw_unlock();
    return paint->dc;
}

void plat_end_paint(PlatWindow *window, const PlatPaint *paint) {
    (void)window;
    (void)paint;
}

// ---- the message loop -----------------------------------------------------------

static int hw_enqueue(const HlQueued *q) {
    hw_lock();
    int ok = g_hw_queue_len < HL_MAX_QUEUE;
    if (ok) {
        g_hw_queue[(g_hw_queue_head + g_hw_queue_len) % HL_MAX_QUEUE] = *q;
        g_hw_queue_len++;
    }
    hw_unlock();
    if (ok)
        plat_event_set(g_hw_posted);
    return ok;
}

int32_t plat_run_message_loop(void) {
    hw_make_events();
    hw_lock();
    g_hw_loop_state = 1;
    hw_unlock();
    // The journal line comes before the event, so a test released by headless_wait_for_loop() can
    // already find "loop_start".
    hw_note("loop_start");
    plat_event_set(g_hw_loop_started);
    for (;;) {
        hw_lock();
        // A quit goes ahead of queued messages, which stay in the queue undispatched. One posted
        // before the loop started ends it on the first pass.
        int quit = g_hw_quit_posted;
        int have = !quit && g_hw_queue_len > 0;
        HlQueued q = {};
        if (have) {
            q = g_hw_queue[g_hw_queue_head];
            g_hw_queue_head = (g_hw_queue_head + 1) % HL_MAX_QUEUE;
            g_hw_queue_len--;
        }
        hw_unlock();
        if (quit)
            break;
        if (!have) {
            // Several posts may leave just one wake-up in this auto-reset event, so the loop
            // empties the queue before it waits again. A post made between the unlock and this
            // wait is not lost, because the event stays set until the wait consumes it.
            plat_wait_one(g_hw_posted, PLAT_INFINITE);
            continue;
        }
        // NULL is resolved at dispatch, not when posted, so a message may be queued before the
        // main window exists. No lock is held, since the procedure may call back into this layer.
        plat_send_message(q.window ? q.window : headless_main_window(), q.message, q.wparam,
                          q.lparam);
        // Set only after the procedure has returned, so the sender sees everything the message
        // caused.
        if (q.done != PLAT_NO_HANDLE)
            plat_event_set(q.done);
    }
    hw_lock();
    int32_t code = g_hw_quit_code;
    // Cleared so that a later loop does not end at once on this old quit.
    g_hw_quit_posted = 0;
    g_hw_loop_state = 2;
    hw_unlock();
    hw_note("loop_end %d", code);
    plat_event_set(g_hw_loop_ended);
    return code;
}

void plat_post_quit(int32_t code) {
    // A quit may be posted before any loop has run, so the events are made here as well. With
    // several posts before the loop looks, the last code wins.
    hw_make_events();
    hw_note("post_quit %d", code);
    hw_lock();
    g_hw_quit_posted = 1;
    g_hw_quit_code = code;
    hw_unlock();
    plat_event_set(g_hw_posted);
}

void plat_dismiss_worker_messages(void) {
    hw_note("dismiss_worker_messages");
    hw_lock();
    g_hw_dismiss_count++;
    hw_unlock();
}

// Boxes here never wait for the GUI thread, so a plain wait is enough.
int32_t plat_ui_wait_all(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms) {
    return plat_wait_all(count, handles, timeout_ms);
}

uint32_t headless_dismiss_count(void) {
    hw_lock();
    uint32_t n = g_hw_dismiss_count;
    hw_unlock();
    return n;
}

int headless_wait_for_loop(uint32_t timeout_ms) {
    hw_make_events();
    return plat_wait_one(g_hw_loop_started, timeout_ms) == 0 ? 0 : -1;
}

// Call this from a thread other than the one running the loop: a procedure that called it would
// keep the loop from dispatching the very message it waits for. A full queue gives -1 without
// waiting.
int headless_send(PlatWindow *window, uint32_t message, PlatWParam wparam, PlatLParam lparam,
                  uint32_t timeout_ms) {
    hw_make_events();
    PlatHandle done = plat_event_create(NULL, 1, 0, NULL);
    if (done == PLAT_NO_HANDLE)
        return -1;
    HlQueued q = {window, message, wparam, lparam, done};
    int rc = -1;
    if (hw_enqueue(&q)) {
        // The loop may also end instead, with this message still queued.
        PlatHandle both[2] = {done, g_hw_loop_ended};
        // Only index 0, the message's own event, counts as success; the end of the loop and a
        // time-out both give -1. Watching the end event spares a test the full time-out when the
        // program quits first.
        rc = plat_wait_any(2, both, timeout_ms) == 0 ? 0 : -1;
    }
    // A message still queued keeps the handle: set after its dispatch, it
    // is then a closed handle, which setting tolerates.
    plat_close(done);
    return rc;
}

int headless_command(uint32_t id, uint32_t timeout_ms) {
    return headless_send(NULL, PLAT_WM_COMMAND, PLAT_MAKE_WPARAM(id, 0), 0, timeout_ms);
}

int headless_wheel(int16_t delta, uint32_t timeout_ms) {
    return headless_send(NULL, PLAT_WM_MOUSEWHEEL, PLAT_MAKE_WPARAM(0, delta), 0, timeout_ms);
}

int headless_paint(uint32_t timeout_ms) {
    return headless_send(NULL, PLAT_WM_PAINT, 0, 0, timeout_ms);
}

int headless_close(uint32_t timeout_ms) {
    return headless_send(NULL, PLAT_WM_CLOSE, 0, 0, timeout_ms);
}

// ---- the open-file dialog ---------------------------------------------------------

void headless_script_dialog_cancel(void) {
    hw_lock();
    // A cancel takes a place of its own in the order, so it can be scripted between two confirms.
    if (g_hw_script_count < HL_MAX_SCRIPTS)
        g_hw_scripts[g_hw_script_count++] = {0, NULL, 0};
    hw_unlock();
}

void headless_script_dialog_confirm(const char *result, size_t result_size) {
    // malloc(0) may return NULL, which would look like a failure, so an empty answer still asks
    // for one byte.
    char *copy = (char *)malloc(result_size ? result_size : 1);
    if (!copy)
        return;
    memcpy(copy, result, result_size);
    hw_lock();
    // On success the script entry owns the copy; when the table is full the answer is dropped and
    // the copy freed here.
    if (g_hw_script_count < HL_MAX_SCRIPTS)
        g_hw_scripts[g_hw_script_count++] = {1, copy, result_size};
    else
        free(copy);
    hw_unlock();
}

// Bytes of a filter list up to and with its closing NUL (an empty string
// after a pair), at most `cap`.
static size_t hw_filter_size(const char *filter, size_t cap) {
    if (!filter)
        return 0;
    size_t i = 0;
    while (i < cap) {
        // The list ends at a NUL that follows another NUL or stands first. "A", NUL, "*.a", NUL,
        // NUL gives 7, and a lone NUL gives 1. If no end is found within cap, the result is cap
        // and the copied part has no closing NUL.
        if (filter[i] == '\0' && (i == 0 || filter[i - 1] == '\0'))
            return i + 1;
        i++;
    }
    return cap;
}

int32_t plat_get_open_file_name(PlatOpenFileName *record) {
    hw_note("open_file_dialog");
    HeadlessDialog d;
    memset(&d, 0, sizeof d);
    // Record and file buffer are copied before the answer is written, so the test sees what the
    // caller passed in. Pointers inside the copied record still refer to the caller's memory;
    // filter and file_at_show hold bytes of their own.
    d.record = *record;
    d.filter_size = hw_filter_size(record->filter, sizeof d.filter);
    memcpy(d.filter, record->filter, d.filter_size);
    if (record->file && record->file_max)
        memcpy(d.file_at_show, record->file,
               record->file_max < sizeof d.file_at_show ? record->file_max : sizeof d.file_at_show);

    hw_lock();
    HlScript s = {0, NULL, 0};
    if (g_hw_script_count > 0) {
        s = g_hw_scripts[0];
        // Takes the oldest answer and moves the others up. Ownership of its result passes to s,
        // which is why it is freed below on every path.
        memmove(g_hw_scripts, g_hw_scripts + 1, (g_hw_script_count - 1) * sizeof(HlScript));
        g_hw_script_count--;
    }
    hw_unlock();

    int32_t result = 0;
    if (s.confirm && record->file) {
        // An answer may fill the buffer exactly. A longer one is not cut: the buffer becomes an
        // empty string and the dialog reports 0, as for a cancel.
        if (s.size <= record->file_max) {
            memcpy(record->file, s.result, s.size);
            // The first name follows the last '/' of the first string.
            const char *slash = strrchr(record->file, '/');
            // For "/tmp/a.txt" the offset is 5 and the extension 7, just past the last '/' and the
            // last '.'. The dot is sought from the name onwards, so one in a directory name does
            // not count; without a dot the extension is 0.
            record->file_offset = (uint16_t)(slash ? slash - record->file + 1 : 0);
            const char *dot = strrchr(record->file + record->file_offset, '.');
            record->file_extension = (uint16_t)(dot ? dot - record->file + 1 : 0);
            result = 1;
        } else if (record->file_max) {
            record->file[0] = '\0';
        }
    }
    free(s.result);
    d.result = result;
    hw_lock();
    // Stored after answering, so the record includes the result. With the table full the caller
    // still gets its answer, but the dialog is not recorded.
    if (g_hw_dialog_count < HL_MAX_DIALOGS)
        g_hw_dialogs[g_hw_dialog_count++] = d;
    hw_unlock();
    return result;
}

// ---- what tests read back -------------------------------------------------------------

int32_t headless_journal_find(const char *prefix) {
    int32_t found = -1;
    size_t n = strlen(prefix);
    hw_lock();
    for (uint32_t i = 0; i < g_hw_journal_count && found < 0; i++) {
        if (strncmp(g_hw_journal[i], prefix, n) == 0)
            found = (int32_t)i;
    }
    hw_unlock();
    return found;
}

void headless_set_call_hook(HeadlessCallHook hook) {
    // A call that has already copied the old hook may still run it shortly after this returns.
    hw_lock();
    g_hw_call_hook = hook;
    hw_unlock();
}

void headless_fail_call(const char *call) {
    hw_lock();
    // Holds one request at a time: a new one replaces one not yet used, and NULL stores the empty
    // name that matches nothing.
    snprintf(g_hw_fail_call, sizeof g_hw_fail_call, "%s", call ? call : "");
    hw_unlock();
}

uint32_t headless_class_count(void) {
    hw_lock();
    uint32_t n = g_hw_class_count;
    hw_unlock();
    return n;
}

int headless_class_get(uint32_t i, HeadlessClass *out) {
    int rc = -1;
    hw_lock();
    if (i < g_hw_class_count) {
        *out = g_hw_classes[i];
        // The copied struct still points at the name inside the table; this makes it point at the
        // caller's own copy, which a reset or new registration does not change.
        out->wc.class_name = out->name;
        rc = 0;
    }
    hw_unlock();
    return rc;
}

uint32_t headless_window_count(void) {
    hw_lock();
    uint32_t n = g_hw_window_count;
    hw_unlock();
    return n;
}

int headless_window_get(uint32_t i, HeadlessWindow *out) {
    int rc = -1;
    hw_lock();
    // Destroyed windows are returned too, with their destroyed flag set; the copy does not follow
    // later changes.
    if (i < g_hw_window_count) {
        *out = g_hw_windows[i];
        rc = 0;
    }
    hw_unlock();
    return rc;
}

PlatWindow *headless_main_window(void) {
    PlatWindow *main = NULL;
    hw_lock();
    for (uint32_t i = 0; i < g_hw_window_count && !main; i++) {
        // The destroyed flag is not looked at, so the first top-level window remains the main
        // window after it closes, even if another one is open.
        if (g_hw_windows[i].parent == NULL)
            main = g_hw_windows[i].handle;
    }
    hw_unlock();
    return main;
}

int headless_window_find(PlatWindow *window, HeadlessWindow *out) {
    int rc = -1;
    hw_lock();
    // Unlike hw_record(), this also finds destroyed windows, so a test can check that a handle's
    // window has gone.
    if (window && window->index < g_hw_window_count) {
        *out = g_hw_windows[window->index];
        rc = 0;
    }
    hw_unlock();
    return rc;
}

uint32_t headless_dialog_count(void) {
    hw_lock();
    uint32_t n = g_hw_dialog_count;
    hw_unlock();
    return n;
}

int headless_dialog_get(uint32_t i, HeadlessDialog *out) {
    int rc = -1;
    hw_lock();
    if (i < g_hw_dialog_count) {
        *out = g_hw_dialogs[i];
        rc = 0;
    }
    hw_unlock();
    return rc;
}
