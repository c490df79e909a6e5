// GTK 3 backend: window classes, windows and buttons, messages, painting and
// the message loop.
//
// The client area of a top-level window is a GtkLayout: it places the
// buttons at fixed positions but, unlike a GtkFixed, asks for no size of
// its own, so the window can be made as small as the user likes and the
// buttons are then cut off at its edge. Its "draw" handler dispatches
// PLAT_WM_PAINT and then shows the backing picture; GTK draws the buttons
// afterwards, on top, so a picture never covers them.
#include "platform/linux/ui_gtk_internal.h"
#include "platform/kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define GTK_MAX_CLASSES 16
// Longest part of an environment variable's value that an error line shows.
#define GTK_SHOWN_VALUE_MAX 48
#define GTK_MAX_CHILDREN 32

typedef struct GtkClassEntry {
    char name[64];
    PlatWindowProc proc;
    uint32_t background; // PLAT_COLOR_*; the theme supplies the colour
} GtkClassEntry;

// Registered classes. GUI thread only.
static GtkClassEntry g_gtk_classes[GTK_MAX_CLASSES];
static uint32_t g_gtk_class_count;
// The thread that brought GTK up; NULL before.
static GThread *g_gtk_gui_thread;
// The running message loop, or NULL. GUI thread only.
static GMainLoop *g_gtk_loop;
// Quit posted, and its code. GUI thread only.
static int g_gtk_quit_posted;
static int32_t g_gtk_quit_code;

// Messages kept while the window procedures are held, at most this many;
// beyond them input is dropped, as a full input queue drops it.
#define GTK_MAX_HELD 32

typedef struct GtkHeldMessage {
    PlatWindow *window;
    uint32_t message;
    PlatWParam wparam;
    PlatLParam lparam;
} GtkHeldMessage;

// Depth of gtk_hold_messages; > 0: window procedures are held. GUI thread.
static int g_gtk_hold;
// Messages kept meanwhile, oldest first, and their number. GUI thread.
static GtkHeldMessage g_gtk_held[GTK_MAX_HELD];
static uint32_t g_gtk_held_count;

// The last error of the calling thread, one line; room for the no-display
// line with three variables at their longest.
static thread_local char t_gtk_error[320] = "no error";

void gtk_ui_set_error(const char *call, const char *why) {
    snprintf(t_gtk_error, sizeof t_gtk_error, "%s: %s", call, why);
}

const char *plat_ui_last_error(void) {
    return t_gtk_error;
}

int gtk_ui_ready(void) {
    return g_atomic_pointer_get(&g_gtk_gui_thread) != NULL;
}

int gtk_ui_on_gui_thread(void) {
    return gtk_ui_ready() && g_thread_self() == g_atomic_pointer_get(&g_gtk_gui_thread);
}

// Appends ", NAME=\"value\"" (or ", NAME is not set") to the error line:
// what GTK looked at to find a display. Unprintable bytes show as '?', and
// a long value is cut, so that the line stays one line.
static void gtk_note_variable(const char *name, int skip_unset) {
    const char *value = getenv(name);
    if (!value && skip_unset)
        return;
    size_t used = strlen(t_gtk_error);
    if (used >= sizeof t_gtk_error - 1)
        return;
    char *at = t_gtk_error + used;
    size_t room = sizeof t_gtk_error - used;
    const char *sep = used && t_gtk_error[used - 1] != '(' ? ", " : "";
    if (!value) {
        snprintf(at, room, "%s%s is not set", sep, name);
        return;
    }
    char shown[GTK_SHOWN_VALUE_MAX + 1];
    size_t n = 0;
    for (; value[n] && n < GTK_SHOWN_VALUE_MAX; n++)
        shown[n] = (value[n] >= 0x20 && value[n] < 0x7F) ? value[n] : '?';
    shown[n] = '\0';
    snprintf(at, room, "%s%s=\"%s\"%s", sep, name, shown, value[n] ? "..." : "");
}

int gtk_ui_init(void) {
    if (gtk_ui_ready())
        return gtk_ui_on_gui_thread() ? PLAT_OK : PLAT_ERROR;
    if (!gtk_init_check(NULL, NULL)) {
        snprintf(t_gtk_error, sizeof t_gtk_error, "no display could be opened (");
        gtk_note_variable("DISPLAY", 0);
        gtk_note_variable("WAYLAND_DISPLAY", 0);
        gtk_note_variable("GDK_BACKEND", 1); // only when it narrows the search
        size_t used = strlen(t_gtk_error);
        snprintf(t_gtk_error + used, sizeof t_gtk_error - used, ")");
        return PLAT_NO_DISPLAY;
    }
    g_atomic_pointer_set(&g_gtk_gui_thread, g_thread_self());
    return PLAT_OK;
}

void *plat_module_instance(void) {
    static char module;
    return &module;
}

int plat_register_class(const PlatWindowClass *window_class) {
    if (!window_class || !window_class->proc || !window_class->class_name) {
        gtk_ui_set_error("plat_register_class", "no class name or procedure");
        return PLAT_ERROR;
    }
    int ready = gtk_ui_init();
    if (ready != PLAT_OK)
        return ready;
    if (g_gtk_class_count == GTK_MAX_CLASSES ||
        strlen(window_class->class_name) >= sizeof g_gtk_classes[0].name) {
        gtk_ui_set_error("plat_register_class", "too many classes or name too long");
        return PLAT_ERROR;
    }
    for (uint32_t i = 0; i < g_gtk_class_count; i++) {
        if (strcmp(g_gtk_classes[i].name, window_class->class_name) == 0) {
            gtk_ui_set_error("plat_register_class", "class already registered");
            return PLAT_ERROR;
        }
    }
    GtkClassEntry *c = &g_gtk_classes[g_gtk_class_count++];
    snprintf(c->name, sizeof c->name, "%s", window_class->class_name);
    c->proc = window_class->proc;
    c->background = window_class->background;
    return PLAT_OK;
}

static const GtkClassEntry *gtk_find_class(const char *name) {
    for (uint32_t i = 0; i < g_gtk_class_count; i++) {
        if (strcmp(g_gtk_classes[i].name, name) == 0)
            return &g_gtk_classes[i];
    }
    return NULL;
}

// ---- holding the window procedures ----------------------------------------------

int gtk_messages_held(void) {
    return g_gtk_hold > 0;
}

// Hands the kept messages over, in order: a paint becomes a repaint of the
// whole client area (what the window system asked for meanwhile was only
// shown, not painted), the others go to their window's procedure.
static gboolean gtk_release_held(gpointer data) {
    (void)data;
    if (g_gtk_hold > 0)
        return G_SOURCE_REMOVE; // held again; the next release hands them over
    GtkHeldMessage held[GTK_MAX_HELD];
    uint32_t n = g_gtk_held_count;
    memcpy(held, g_gtk_held, n * sizeof held[0]);
    g_gtk_held_count = 0;
    for (uint32_t i = 0; i < n; i++) {
        PlatWindow *w = held[i].window;
        if (w->destroyed)
            continue;
        if (held[i].message == PLAT_WM_PAINT)
            gtk_widget_queue_draw(w->client);
        else
            plat_send_message(w, held[i].message, held[i].wparam, held[i].lparam);
    }
    return G_SOURCE_REMOVE;
}

void gtk_hold_messages(int on) {
    if (on) {
        g_gtk_hold++;
        return;
    }
    if (g_gtk_hold > 0 && --g_gtk_hold == 0 && g_gtk_held_count > 0)
        g_idle_add(gtk_release_held, NULL); // once back in the main loop
}

// Delivers a message from the window system's events, or keeps it while
// the procedures are held.
static void gtk_dispatch(PlatWindow *window, uint32_t message, PlatWParam wparam,
                         PlatLParam lparam) {
    if (g_gtk_hold == 0) {
        plat_send_message(window, message, wparam, lparam);
        return;
    }
    for (uint32_t i = 0; i < g_gtk_held_count && message == PLAT_WM_PAINT; i++) {
        if (g_gtk_held[i].window == window && g_gtk_held[i].message == PLAT_WM_PAINT)
            return; // one repaint covers every paint asked for
    }
    if (g_gtk_held_count < GTK_MAX_HELD)
        g_gtk_held[g_gtk_held_count++] = {window, message, wparam, lparam};
}

// ---- signal handlers ------------------------------------------------------------

static gboolean on_window_delete_event(GtkWidget *widget, GdkEvent *event, gpointer data) {
    (void)widget;
    (void)event;
    gtk_dispatch((PlatWindow *)data, PLAT_WM_CLOSE, 0, 0);
    return TRUE; // the procedure decides; the default one destroys the window
}

static void on_window_destroy(GtkWidget *widget, gpointer data) {
    (void)widget;
    PlatWindow *window = (PlatWindow *)data;
    gtk_draw_lock();
    window->destroyed = 1;
    gtk_draw_unlock();
}

static void gtk_send_wheel(PlatWindow *window, int16_t delta) {
    gtk_dispatch(window, PLAT_WM_MOUSEWHEEL, PLAT_MAKE_WPARAM(0, delta), 0);
}

static gboolean on_window_scroll_event(GtkWidget *widget, GdkEventScroll *event, gpointer data) {
    (void)widget;
    PlatWindow *window = (PlatWindow *)data;
    switch (event->direction) {
    case GDK_SCROLL_DOWN: // towards the user
        gtk_send_wheel(window, -PLAT_WHEEL_NOTCH);
        break;
    case GDK_SCROLL_UP:
        gtk_send_wheel(window, PLAT_WHEEL_NOTCH);
        break;
    case GDK_SCROLL_SMOOTH: {
        // One message per whole notch; a touchpad's fractions add up.
        window->scroll_sum += event->delta_y;
        while (window->scroll_sum >= 1.0) {
            window->scroll_sum -= 1.0;
            gtk_send_wheel(window, -PLAT_WHEEL_NOTCH);
        }
        while (window->scroll_sum <= -1.0) {
            window->scroll_sum += 1.0;
            gtk_send_wheel(window, PLAT_WHEEL_NOTCH);
        }
        break;
    }
    default:
        break;
    }
    return TRUE;
}

static gboolean on_client_draw(GtkWidget *widget, cairo_t *cr, gpointer data) {
    (void)widget;
    PlatWindow *window = (PlatWindow *)data;
    if (window->destroyed)
        return FALSE;
    if (gtk_messages_held()) {
        // Shown as it is; painted once the procedure may run again.
        gtk_dispatch(window, PLAT_WM_PAINT, 0, 0);
        gtk_paint_backing(window, cr);
        return FALSE;
    }
    gtk_erase_backing(window, cr);
    gtk_in_paint = 1;
    plat_send_message(window, PLAT_WM_PAINT, (PlatWParam)cr, 0);
    gtk_in_paint = 0;
    gtk_paint_backing(window, cr);
    return FALSE; // GTK then draws the buttons over the picture
}

static void on_button_style_updated(GtkWidget *button, gpointer data) {
    (void)data;
    gtk_button_fit_label(button); // a new font, resolution or theme
}

static void on_button_clicked(GtkButton *button, gpointer data) {
    (void)button;
    PlatWindow *child = (PlatWindow *)data;
    if (child->parent && !child->parent->destroyed)
        gtk_dispatch(child->parent, PLAT_WM_COMMAND, PLAT_MAKE_WPARAM(child->id, 0),
                     (PlatLParam)child);
}

// Every signal of a window and of its buttons is connected here.
static void gtk_connect_top_level(PlatWindow *window) {
    g_signal_connect(window->widget, "delete-event", G_CALLBACK(on_window_delete_event), window);
    g_signal_connect(window->widget, "destroy", G_CALLBACK(on_window_destroy), window);
    g_signal_connect(window->widget, "scroll-event", G_CALLBACK(on_window_scroll_event), window);
    g_signal_connect(window->client, "draw", G_CALLBACK(on_client_draw), window);
}

static void gtk_connect_button(PlatWindow *child) {
    g_signal_connect(child->widget, "clicked", G_CALLBACK(on_button_clicked), child);
    g_signal_connect(child->widget, "style-updated", G_CALLBACK(on_button_style_updated), NULL);
    g_signal_connect(child->widget, "destroy", G_CALLBACK(on_window_destroy), child);
}

// ---- windows ------------------------------------------------------------------------

static PlatWindow *gtk_new_window(void) {
    PlatWindow *window = g_new0(PlatWindow, 1);
    window->dc.window = window;
    return window;
}

static PlatWindow *gtk_create_button(const char *label, uint32_t style, int32_t x, int32_t y,
                                     int32_t width, int32_t height, PlatWindow *parent,
                                     uint32_t id) {
    if (!parent || parent->destroyed || !parent->client) {
        gtk_ui_set_error("plat_create_window", "a button needs a live parent window");
        return NULL;
    }
    PlatWindow *child = gtk_new_window();
    child->widget = gtk_button_make(label, width, height);
    child->parent = parent;
    child->id = id;
    child->style = style;
    gtk_layout_put(GTK_LAYOUT(parent->client), child->widget, x, y);
    gtk_button_fit_label(child->widget); // its row may need a smaller size now
    gtk_connect_button(child);
    if (style & PLAT_WS_VISIBLE)
        gtk_widget_show(child->widget);
    return child;
}

PlatWindow *plat_create_window(uint32_t ex_style, const char *class_name, const char *title,
                               uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                               PlatWindow *parent, uint32_t id, void *instance,
                               void *create_param) {
    (void)ex_style;
    (void)instance;
    if (!class_name || gtk_ui_init() != PLAT_OK) {
        if (class_name)
            return NULL; // the error names gtk_init_check
        gtk_ui_set_error("plat_create_window", "no class name");
        return NULL;
    }
    if (strcmp(class_name, PLAT_BUTTON_CLASS) == 0)
        return gtk_create_button(title, style, x, y, width, height, parent, id);

    const GtkClassEntry *cls = gtk_find_class(class_name);
    if (!cls) {
        gtk_ui_set_error("plat_create_window", "class not registered");
        return NULL;
    }
    PlatWindow *window = gtk_new_window();
    window->proc = cls->proc;
    window->style = style;
    window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window->widget), title ? title : "");
    // Outer size; the frame is not known before the window manager has
    // framed the window, so it counts as none until then.
    gtk_window_set_default_size(GTK_WINDOW(window->widget), width > 1 ? width : 1,
                                height > 1 ? height : 1);
    gtk_window_move(GTK_WINDOW(window->widget), x, y);
    gtk_window_set_resizable(GTK_WINDOW(window->widget),
                             (style & PLAT_WS_OVERLAPPEDWINDOW) ? TRUE : FALSE);
    gtk_widget_add_events(window->widget, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    window->client = gtk_layout_new(NULL, NULL);
    gtk_container_add(GTK_CONTAINER(window->widget), window->client);
    gtk_connect_top_level(window);

    window->proc(window, PLAT_WM_CREATE, 0, (PlatLParam)create_param);
    if (style & PLAT_WS_VISIBLE) {
        gtk_widget_show(window->client);
        gtk_widget_show(window->widget);
    }
    return window;
}

void plat_destroy_window(PlatWindow *window) {
    if (!window || window->destroyed || !gtk_ui_on_gui_thread())
        return;
    if (window->parent == NULL) {
        PlatRect place = {0, 0, 0, 0};
        window->had_place = plat_get_window_rect(window, &place) == PLAT_OK &&
                            gtk_widget_get_mapped(window->widget);
        window->last_place = place;
        gtk_widget_hide(window->widget);
        if (window->proc)
            window->proc(window, PLAT_WM_DESTROY, 0, 0);
    }
    gtk_draw_lock();
    window->destroyed = 1;
    gtk_draw_unlock();
    gtk_widget_destroy(window->widget);
}

// The frame the window manager put around the window: outer minus client.
static void gtk_frame_size(PlatWindow *window, int32_t *fw, int32_t *fh) {
    *fw = *fh = 0;
    GdkWindow *gdk = gtk_widget_get_window(window->widget);
    if (!gdk || !gtk_widget_get_mapped(window->widget))
        return;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    if (frame.width >= w && frame.height >= h) {
        *fw = frame.width - w;
        *fh = frame.height - h;
    }
}

int plat_get_window_rect(PlatWindow *window, PlatRect *out) {
    if (!window || window->destroyed) {
        gtk_ui_set_error("plat_get_window_rect", "no such window");
        return PLAT_ERROR;
    }
    if (window->parent) {
        GtkAllocation a;
        gtk_widget_get_allocation(window->widget, &a);
        *out = {a.x, a.y, a.x + a.width, a.y + a.height};
        return PLAT_OK;
    }
    int x = 0, y = 0, w = 0, h = 0;
    int32_t fw, fh;
    gtk_window_get_position(GTK_WINDOW(window->widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window->widget), &w, &h);
    gtk_frame_size(window, &fw, &fh);
    *out = {x, y, x + w + fw, y + h + fh};
    return PLAT_OK;
}

int plat_get_client_rect(PlatWindow *window, PlatRect *out) {
    if (!window || window->destroyed) {
        gtk_ui_set_error("plat_get_client_rect", "no such window");
        return PLAT_ERROR;
    }
    int w = 0, h = 0;
    if (window->parent) {
        w = gtk_widget_get_allocated_width(window->widget);
        h = gtk_widget_get_allocated_height(window->widget);
    } else {
        gtk_window_get_size(GTK_WINDOW(window->widget), &w, &h);
    }
    *out = {0, 0, w, h};
    return PLAT_OK;
}

int plat_move_window(PlatWindow *window, int32_t x, int32_t y, int32_t width, int32_t height,
                     int repaint) {
    if (!window || window->destroyed) {
        gtk_ui_set_error("plat_move_window", "no such window");
        return PLAT_ERROR;
    }
    if (window->parent) {
        gtk_layout_move(GTK_LAYOUT(window->parent->client), window->widget, x, y);
        gtk_button_resize(window->widget, width, height);
    } else {
        int32_t fw, fh;
        gtk_frame_size(window, &fw, &fh);
        int32_t cw = width - fw, ch = height - fh;
        gtk_window_move(GTK_WINDOW(window->widget), x, y);
        gtk_window_resize(GTK_WINDOW(window->widget), cw > 1 ? cw : 1, ch > 1 ? ch : 1);
    }
    if (repaint)
        gtk_widget_queue_draw(window->widget);
    return PLAT_OK;
}

PlatResult plat_send_message(PlatWindow *window, uint32_t message, PlatWParam wparam,
                             PlatLParam lparam) {
    if (!window)
        return 0;
    if (window->proc)
        return window->proc(window, message, wparam, lparam);
    return plat_def_window_proc(window, message, wparam, lparam);
}

PlatResult plat_def_window_proc(PlatWindow *window, uint32_t message, PlatWParam wparam,
                                PlatLParam lparam) {
    if (!window || window->destroyed)
        return 0;
    switch (message) {
    case PLAT_WM_CLOSE:
        plat_destroy_window(window);
        return 0;
    case PLAT_WM_SETICON: {
        // The window system takes one list and picks the size it needs, so
        // the small and the big icon end up the same list.
        PlatIcon *icon = (PlatIcon *)lparam;
        (void)wparam;
        if (window->parent == NULL)
            gtk_window_set_icon_list(GTK_WINDOW(window->widget), icon ? icon->pixbufs : NULL);
        return 0;
    }
    default:
        return 0;
    }
}

PlatDC *plat_get_dc(PlatWindow *window) {
    if (!window || window->destroyed) {
        gtk_ui_set_error("plat_get_dc", "no such window");
        return NULL;
    }
    return &window->dc;
}

PlatDC *plat_begin_paint(PlatWindow *window, PlatPaint *paint) {
    memset(paint, 0, sizeof *paint);
    if (!window || window->destroyed)
        return NULL;
    paint->dc = &window->dc;
    paint->area = {0, 0, gtk_widget_get_allocated_width(window->client),
                   gtk_widget_get_allocated_height(window->client)};
    return paint->dc;
}

void plat_end_paint(PlatWindow *window, const PlatPaint *paint) {
    (void)window;
    (void)paint;
}

// ---- the message loop -------------------------------------------------------------

int32_t plat_run_message_loop(void) {
    if (gtk_ui_init() != PLAT_OK)
        return -1;
    if (!g_gtk_quit_posted) {
        g_gtk_loop = g_main_loop_new(NULL, FALSE);
        g_main_loop_run(g_gtk_loop);
        g_main_loop_unref(g_gtk_loop);
        g_gtk_loop = NULL;
    }
    g_gtk_quit_posted = 0;
    return g_gtk_quit_code;
}

void plat_post_quit(int32_t code) {
    g_gtk_quit_posted = 1;
    g_gtk_quit_code = code;
    if (g_gtk_loop)
        g_main_loop_quit(g_gtk_loop);
}
