// Message boxes: caption "Client", the text, OK only, no icon, modal to the
// owner. A worker thread's box is shown by the GUI thread while the worker
// waits for it to be closed.
#include "platform/linux/ui_gtk_internal.h"

#include <stdio.h>
#include <string.h>

#define GTK_MESSAGE_CAPTION "Client"

// A worker's request. Two references: the worker's and the idle callback's.
typedef struct GtkMessageRequest {
    PlatWindow *owner;
    char *text;
    GtkWidget *dialog; // while shown; GUI thread
    int done;          // the box was closed (or never shown): the worker goes on
    int refs;
} GtkMessageRequest;

// Guards the requests, g_gtk_requests and g_gtk_dismissing.
static GMutex g_gtk_message_mutex;
static GCond g_gtk_message_cond;
// Requests not yet answered, for plat_dismiss_worker_messages.
static GList *g_gtk_requests;
// Set once the main window goes away: worker boxes return at once.
static int g_gtk_dismissing;

static void gtk_request_unref(GtkMessageRequest *r) {
    // Mutex held.
    if (--r->refs == 0) {
        g_free(r->text);
        g_free(r);
    }
}

// Runs the modal box on the GUI thread; returns when it is closed.
static void gtk_run_box(PlatWindow *owner, const char *text, GtkMessageRequest *request) {
    GtkWindow *parent = NULL;
    if (owner && !owner->destroyed && owner->parent == NULL)
        parent = GTK_WINDOW(owner->widget);
    GtkWidget *dialog = gtk_message_dialog_new(
        parent, (GtkDialogFlags)(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), GTK_MESSAGE_CAPTION);
    if (request) {
        g_mutex_lock(&g_gtk_message_mutex);
        request->dialog = dialog;
        g_mutex_unlock(&g_gtk_message_mutex);
    }
    gtk_dialog_run(GTK_DIALOG(dialog));
    if (request) {
        g_mutex_lock(&g_gtk_message_mutex);
        request->dialog = NULL;
        g_mutex_unlock(&g_gtk_message_mutex);
    }
    gtk_widget_destroy(dialog);
}

static gboolean gtk_message_idle(gpointer data) {
    GtkMessageRequest *r = (GtkMessageRequest *)data;
    g_mutex_lock(&g_gtk_message_mutex);
    int skip = r->done;
    g_mutex_unlock(&g_gtk_message_mutex);
    if (!skip)
        gtk_run_box(r->owner, r->text, r);
    g_mutex_lock(&g_gtk_message_mutex);
    r->done = 1;
    g_gtk_requests = g_list_remove(g_gtk_requests, r);
    g_cond_broadcast(&g_gtk_message_cond);
    gtk_request_unref(r);
    g_mutex_unlock(&g_gtk_message_mutex);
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
        gtk_run_box(owner, text, NULL);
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
    g_mutex_unlock(&g_gtk_message_mutex);

    g_idle_add(gtk_message_idle, r);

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
    // Close the open ones; their gtk_dialog_run returns when control gets
    // back to it.
    for (GList *l = shown; l; l = l->next) {
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
        g_object_unref(l->data);
    }
    g_list_free(shown);
}
