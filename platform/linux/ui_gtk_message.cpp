// Message boxes: caption "Client", the text, OK only, no icon, modal to the
// owner and centred on it.
//
// A worker thread's box is shown by the GUI thread, which does not stay in
// it: the box is put up and the GUI thread goes on, while the worker waits
// until the box is answered (its "response" wakes the worker). The GUI
// thread puts boxes up from its main loop (an idle callback) or, while it
// waits for worker threads in plat_ui_wait_all, from inside that wait: a
// worker that reports a failure before it ends would otherwise hold the
// wait up until its time-out, and the box would come only after it.
#include "platform/linux/ui_gtk_internal.h"
#include "platform/kernel.h"

#include <stdio.h>
#include <string.h>

#define GTK_MESSAGE_CAPTION "Client"
// While a box is open inside plat_ui_wait_all, the window system's events
// are handled at least this often, in ms.
#define GTK_WAIT_SLICE_MS 10u

// A worker's request. Two references: the worker's, and the request list's
// (dropped on the GUI thread once the request is finished there).
typedef struct GtkMessageRequest {
    PlatWindow *owner;
    char *text;
    GtkWidget *dialog; // while shown; GUI thread
    int taken;         // the GUI thread has put it up (or skipped it); GUI thread
    int done;          // answered, dismissed or never shown: the worker goes on
    int refs;
} GtkMessageRequest;

// Guards the requests, g_gtk_requests, g_gtk_dismissing and g_gtk_box_wake.
static GMutex g_gtk_message_mutex;
static GCond g_gtk_message_cond;
// Requests not yet finished on the GUI thread, newest first.
static GList *g_gtk_requests;
// Set once the main window goes away: worker boxes return at once.
static int g_gtk_dismissing;
// Auto-reset event set with every new request, so that plat_ui_wait_all
// wakes for it; made by the first such wait, then kept.
static PlatHandle g_gtk_box_wake;
// Worker boxes open now. GUI thread.
static int g_gtk_boxes_open;

static void gtk_request_unref(GtkMessageRequest *r) {
    // Mutex held.
    if (--r->refs == 0) {
        g_free(r->text);
        g_free(r);
    }
}

// Where a box goes: centred on its owner. GTK does that itself for an owner
// on the screen; an owner already hidden (a box while the window closes)
// has no place on the screen any more, so the box is put where the middle
// of the window was.
static void gtk_box_place(GtkWidget *dialog, PlatWindow *owner) {
    if (!owner || owner->parent || gtk_widget_get_mapped(owner->widget) || !owner->had_place)
        return;
    GtkRequisition size;
    gtk_widget_get_preferred_size(dialog, NULL, &size);
    const PlatRect *at = &owner->last_place;
    int cx = (at->left + at->right) / 2, cy = (at->top + at->bottom) / 2;
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_NONE);
    gtk_window_move(GTK_WINDOW(dialog), cx - size.width / 2, cy - size.height / 2);
}

// A new box, modal to the owner, not shown yet.
static GtkWidget *gtk_box_new(PlatWindow *owner, const char *text) {
    GtkWindow *parent = NULL;
    if (owner && !owner->destroyed && owner->parent == NULL)
        parent = GTK_WINDOW(owner->widget);
    GtkWidget *dialog = gtk_message_dialog_new(
        parent, (GtkDialogFlags)(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), GTK_MESSAGE_CAPTION);
    if (parent)
        gtk_box_place(dialog, owner);
    return dialog;
}

// The request is finished on the GUI thread: the worker goes on.
static void gtk_request_finish(GtkMessageRequest *r) {
    g_mutex_lock(&g_gtk_message_mutex);
    if (r->dialog)
        g_gtk_boxes_open--;
    r->dialog = NULL;
    r->done = 1;
    g_gtk_requests = g_list_remove(g_gtk_requests, r);
    g_cond_broadcast(&g_gtk_message_cond);
    gtk_request_unref(r);
    g_mutex_unlock(&g_gtk_message_mutex);
}

static void on_box_response(GtkDialog *dialog, gint response, gpointer data) {
    (void)response;
    (void)data;
    gtk_widget_destroy(GTK_WIDGET(dialog)); // "destroy" finishes the request
}

// Also when the box goes with its owner, without a response.
static void on_box_destroy(GtkWidget *dialog, gpointer data) {
    (void)dialog;
    gtk_request_finish((GtkMessageRequest *)data);
}

// Puts up every request not yet taken, without waiting for any. GUI thread.
static void gtk_show_requests(void) {
    for (;;) {
        GtkMessageRequest *r = NULL;
        g_mutex_lock(&g_gtk_message_mutex);
        for (GList *l = g_list_last(g_gtk_requests); l && !r; l = l->prev) {
            GtkMessageRequest *each = (GtkMessageRequest *)l->data;
            if (!each->taken)
                r = each; // the oldest first
        }
        if (r)
            r->taken = 1;
        g_mutex_unlock(&g_gtk_message_mutex);
        if (!r)
            return;
        if (r->done) { // dismissed before it was shown
            r->dialog = NULL;
            gtk_request_finish(r);
            continue;
        }
        GtkWidget *dialog = gtk_box_new(r->owner, r->text);
        g_mutex_lock(&g_gtk_message_mutex);
        r->dialog = dialog;
        g_gtk_boxes_open++;
        g_mutex_unlock(&g_gtk_message_mutex);
        g_signal_connect(dialog, "response", G_CALLBACK(on_box_response), r);
        g_signal_connect(dialog, "destroy", G_CALLBACK(on_box_destroy), r);
        gtk_widget_show(dialog);
    }
}

static gboolean gtk_message_idle(gpointer data) {
    (void)data;
    gtk_show_requests();
    return G_SOURCE_REMOVE;
}

void plat_show_message(PlatWindow *owner, const char *text) {
    if (!text)
        text = "";
    if (!gtk_ui_ready()) {
        // No window system: the text must still reach someone.
        fprintf(stderr, "%s: %s\n", GTK_MESSAGE_CAPTION, text);
        return;
    }
    if (gtk_ui_on_gui_thread()) {
        GtkWidget *dialog = gtk_box_new(owner, text);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return;
    }
    g_mutex_lock(&g_gtk_message_mutex);
    if (g_gtk_dismissing) {
        g_mutex_unlock(&g_gtk_message_mutex);
        fprintf(stderr, "%s: %s\n", GTK_MESSAGE_CAPTION, text);
        return;
    }
    GtkMessageRequest *r = g_new0(GtkMessageRequest, 1);
    r->owner = owner;
    r->text = g_strdup(text);
    r->refs = 2;
    g_gtk_requests = g_list_prepend(g_gtk_requests, r);
    PlatHandle wake = g_gtk_box_wake;
    g_mutex_unlock(&g_gtk_message_mutex);

    g_idle_add(gtk_message_idle, NULL);
    if (wake != PLAT_NO_HANDLE)
        plat_event_set(wake);

    g_mutex_lock(&g_gtk_message_mutex);
    while (!r->done)
        g_cond_wait(&g_gtk_message_cond, &g_gtk_message_mutex);
    gtk_request_unref(r);
    g_mutex_unlock(&g_gtk_message_mutex);
}

void plat_dismiss_worker_messages(void) {
    g_mutex_lock(&g_gtk_message_mutex);
    g_gtk_dismissing = 1;
    GList *shown = NULL;
    for (GList *l = g_gtk_requests; l; l = l->next) {
        GtkMessageRequest *r = (GtkMessageRequest *)l->data;
        r->done = 1; // the worker goes on; a box not yet shown never is
        if (r->dialog)
            shown = g_list_prepend(shown, g_object_ref(r->dialog));
    }
    g_cond_broadcast(&g_gtk_message_cond);
    g_mutex_unlock(&g_gtk_message_mutex);
    for (GList *l = shown; l; l = l->next) {
        gtk_widget_destroy(GTK_WIDGET(l->data));
        g_object_unref(l->data);
    }
    g_list_free(shown);
    gtk_show_requests(); // finishes those never shown
}

// ---- waiting for workers on the GUI thread -----------------------------------

// The event that wakes plat_ui_wait_all for a new request; made on first
// use. PLAT_NO_HANDLE when it cannot be made. GUI thread.
static PlatHandle gtk_box_wake(void) {
    g_mutex_lock(&g_gtk_message_mutex);
    if (g_gtk_box_wake == PLAT_NO_HANDLE)
        g_gtk_box_wake = plat_event_create(NULL, 0, 0, NULL);
    PlatHandle wake = g_gtk_box_wake;
    g_mutex_unlock(&g_gtk_message_mutex);
    return wake;
}

static int gtk_boxes_open_now(void) {
    g_mutex_lock(&g_gtk_message_mutex);
    int open = g_gtk_boxes_open;
    g_mutex_unlock(&g_gtk_message_mutex);
    return open;
}

// Milliseconds left of timeout_ms since start_ns.
static uint32_t gtk_wait_left(uint64_t start_ns, uint32_t timeout_ms) {
    if (timeout_ms == PLAT_INFINITE)
        return PLAT_INFINITE;
    uint64_t spent = (plat_monotonic_ns() - start_ns) / 1000000u;
    return spent >= timeout_ms ? 0 : (uint32_t)(timeout_ms - spent);
}

// Handles the window system's events that are there now, so that an open
// box can be read and answered. A bounded number, so that a source that is
// always ready cannot keep the wait from its handles.
static void gtk_wait_pump(void) {
    for (int i = 0; i < 64 && g_main_context_pending(NULL); i++)
        g_main_context_iteration(NULL, FALSE);
}

// One round of the wait: puts up new boxes, and while a box is open keeps
// it alive in slices of GTK_WAIT_SLICE_MS. The result of plat_wait_any on
// list (list[0] is the wake event), or PLAT_WAIT_TIMEOUT when the slice
// ended before `left` did (*slice_only is then 1).
static int32_t gtk_wait_round(PlatHandle *list, uint32_t n, uint32_t left, int *slice_only) {
    gtk_show_requests();
    uint32_t slice = left;
    if (gtk_boxes_open_now()) {
        gtk_wait_pump();
        slice = left < GTK_WAIT_SLICE_MS ? left : GTK_WAIT_SLICE_MS;
    }
    *slice_only = slice < left;
    return plat_wait_any(n + 1, list, slice);
}

int32_t plat_ui_wait_all(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms) {
    PlatHandle wake = PLAT_NO_HANDLE;
    if (gtk_ui_on_gui_thread() && count > 0 && count < PLAT_MAX_WAIT_HANDLES)
        wake = gtk_box_wake();
    if (wake == PLAT_NO_HANDLE)
        return plat_wait_all(count, handles, timeout_ms);
    // list[0] wakes for a box; after it, the handles not yet seen signalled.
    PlatHandle list[PLAT_MAX_WAIT_HANDLES];
    list[0] = wake;
    memcpy(list + 1, handles, count * sizeof *handles);
    uint32_t n = count;
    uint64_t start = plat_monotonic_ns();
    int32_t result;
    gtk_hold_messages(1); // no window procedure runs inside this wait
    for (;;) {
        uint32_t left = gtk_wait_left(start, timeout_ms);
        if (n == 0) {
            // Each was signalled once; all at the same time is what counts.
            result = plat_wait_all(count, handles, 0);
            if (result != PLAT_WAIT_TIMEOUT || left == 0)
                break;
            memcpy(list + 1, handles, count * sizeof *handles); // one was reset: again
            n = count;
        }
        int slice_only = 0;
        int32_t r = gtk_wait_round(list, n, left, &slice_only);
        if (r > 0 && (uint32_t)r <= n) {
            list[r] = list[n--]; // that one has ended
        } else if (r == PLAT_WAIT_FAILED || (r == PLAT_WAIT_TIMEOUT && !slice_only)) {
            result = r;
            break;
        }
    }
    gtk_hold_messages(0);
    return result;
}
