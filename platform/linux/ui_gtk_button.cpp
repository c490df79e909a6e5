// Push buttons: created at the size the caller asks for and kept at it,
// whatever the font. The buttons of one window share one label size: the
// largest at which every one of their labels fits inside its button, so a
// row of buttons reads as one font; a button never grows past its
// rectangle onto its neighbours.
#include "platform/linux/ui_gtk_internal.h"

#include <math.h>

// Smallest label scale worth trying; below it the label is cut (ellipsis)
// rather than shrunk further.
#define GTK_LABEL_MIN_SCALE 0.25
// Steps of the search for the largest scale that fits: the result is
// within (1 - GTK_LABEL_MIN_SCALE) / 2^steps of it, well under a pixel of
// text height.
#define GTK_LABEL_SEARCH_STEPS 12
// Rounds of stepping down when GTK's own measure of a button is still over
// its size at the scale found (its label may measure a pixel more than the
// text itself), and the factor of each step.
#define GTK_LABEL_FIT_ROUNDS 8
#define GTK_LABEL_FIT_STEP 0.97
// Two scales closer than this are the same size; the label is left alone.
#define GTK_LABEL_SCALE_EPSILON 0.002

// Marks the buttons made here (object data key), so a window's row is told
// from any other widget in its client area.
static const char kGtkFitKey[] = "zendral-fitted-button";

// Button style: without the theme's minimum size and padding the classic
// sizes fit, and without an outer shadow a button stays inside its own
// rectangle. Made on first use, GUI thread.
static GtkCssProvider *g_gtk_button_css;

// The label's current scale, 1 = the theme's font.
static double gtk_label_scale(GtkWidget *label) {
    double scale = 1.0;
    PangoAttrList *attrs = gtk_label_get_attributes(GTK_LABEL(label));
    if (attrs) {
        PangoAttrIterator *it = pango_attr_list_get_iterator(attrs);
        PangoAttribute *a = pango_attr_iterator_get(it, PANGO_ATTR_SCALE);
        if (a)
            scale = ((PangoAttrFloat *)a)->value;
        pango_attr_iterator_destroy(it);
    }
    return scale;
}

// Sets the label's scale; only a real change touches the label, so the
// style updates of hovering and pressing cost a measurement and nothing
// more.
static void gtk_label_set_scale(GtkWidget *label, double scale) {
    if (fabs(gtk_label_scale(label) - scale) < GTK_LABEL_SCALE_EPSILON)
        return;
    if (scale >= 1.0) {
        gtk_label_set_attributes(GTK_LABEL(label), NULL);
        return;
    }
    PangoAttrList *attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_scale_new(scale));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
}

// The button's label, or NULL when it has none (or it is no label).
static GtkWidget *gtk_button_label(GtkWidget *button) {
    GtkWidget *label = gtk_bin_get_child(GTK_BIN(button));
    return label && GTK_IS_LABEL(label) ? label : NULL;
}

// The room inside the button's border and padding, in pixels.
static void gtk_button_room(GtkWidget *button, int *w, int *h) {
    int req_w = 0, req_h = 0;
    gtk_widget_get_size_request(button, &req_w, &req_h);
    GtkStyleContext *ctx = gtk_widget_get_style_context(button);
    GtkStateFlags state = gtk_style_context_get_state(ctx);
    GtkBorder pad, border;
    gtk_style_context_get_padding(ctx, state, &pad);
    gtk_style_context_get_border(ctx, state, &border);
    *w = req_w - pad.left - pad.right - border.left - border.right;
    *h = req_h - pad.top - pad.bottom - border.top - border.bottom;
}

// 1 when the button's natural size, label included, is within its
// requested size (the request counts as a minimum, so the two are equal
// then).
static int gtk_button_fits(GtkWidget *button) {
    int req_w = 0, req_h = 0, nat_w = 0, nat_h = 0;
    gtk_widget_get_size_request(button, &req_w, &req_h);
    gtk_widget_get_preferred_width(button, NULL, &nat_w);
    gtk_widget_get_preferred_height(button, NULL, &nat_h);
    return nat_w <= req_w && nat_h <= req_h;
}

// 1 if the label's text, set in its own font at `scale`, fits room_w x
// room_h pixels. Measured on a layout of its own: the label is not touched.
static int gtk_text_fits(PangoLayout *layout, double scale, int room_w, int room_h) {
    PangoAttrList *attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_scale_new(scale));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return w <= room_w && h <= room_h;
}

// The largest scale in [GTK_LABEL_MIN_SCALE, 1] at which the button's label
// fits inside it; 1 for a button without a label or without room to
// measure (nothing to shrink for).
static double gtk_button_best_scale(GtkWidget *button) {
    GtkWidget *label = gtk_button_label(button);
    int room_w = 0, room_h = 0;
    gtk_button_room(button, &room_w, &room_h);
    const char *text = label ? gtk_label_get_text(GTK_LABEL(label)) : NULL;
    if (!text || !*text || room_w <= 0 || room_h <= 0)
        return 1.0;
    PangoLayout *layout = gtk_widget_create_pango_layout(label, text);
    double best = GTK_LABEL_MIN_SCALE;
    if (gtk_text_fits(layout, 1.0, room_w, room_h)) {
        best = 1.0;
    } else {
        // fits(best) holds or best is the floor; fits(over) does not.
        double over = 1.0;
        for (int step = 0; step < GTK_LABEL_SEARCH_STEPS; step++) {
            double mid = (best + over) / 2;
            if (gtk_text_fits(layout, mid, room_w, room_h))
                best = mid;
            else
                over = mid;
        }
    }
    g_object_unref(layout);
    return best;
}

// The fitted buttons that share a label size with `button`: those in the
// same container (a window's client area), `button` among them. Free with
// g_list_free.
static GList *gtk_button_row(GtkWidget *button) {
    GtkWidget *parent = gtk_widget_get_parent(button);
    if (!parent || !GTK_IS_CONTAINER(parent))
        return g_list_prepend(NULL, button);
    GList *row = NULL;
    GList *children = gtk_container_get_children(GTK_CONTAINER(parent));
    for (GList *c = children; c; c = c->next) {
        GtkWidget *w = (GtkWidget *)c->data;
        if (GTK_IS_BUTTON(w) && g_object_get_data(G_OBJECT(w), kGtkFitKey))
            row = g_list_prepend(row, w);
    }
    g_list_free(children);
    return row;
}

// Gives every label of the row `scale`; 1 if every button then fits.
static int gtk_row_set_scale(GList *row, double scale) {
    int all_fit = 1;
    for (GList *b = row; b; b = b->next) {
        GtkWidget *label = gtk_button_label((GtkWidget *)b->data);
        if (label)
            gtk_label_set_scale(label, scale);
        all_fit &= gtk_button_fits((GtkWidget *)b->data);
    }
    return all_fit;
}

void gtk_button_fit_label(GtkWidget *button) {
    GList *row = gtk_button_row(button);
    double scale = 1.0;
    for (GList *b = row; b; b = b->next)
        scale = MIN(scale, gtk_button_best_scale((GtkWidget *)b->data));
    for (int round = 0; !gtk_row_set_scale(row, scale) && round < GTK_LABEL_FIT_ROUNDS; round++) {
        if (scale * GTK_LABEL_FIT_STEP < GTK_LABEL_MIN_SCALE)
            break; // the ellipsis cuts what still does not fit
        scale *= GTK_LABEL_FIT_STEP;
    }
    g_list_free(row);
}

GtkWidget *gtk_button_make(const char *label, int32_t width, int32_t height) {
    if (!g_gtk_button_css) {
        g_gtk_button_css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(
            g_gtk_button_css,
            "button { min-height: 0; min-width: 0; padding: 0 2px; box-shadow: none; }", -1, NULL);
    }
    GtkWidget *button = gtk_button_new_with_label(label ? label : "");
    g_object_set_data(G_OBJECT(button), kGtkFitKey, (gpointer)kGtkFitKey);
    gtk_style_context_add_provider(gtk_widget_get_style_context(button),
                                   GTK_STYLE_PROVIDER(g_gtk_button_css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkWidget *text = gtk_button_label(button);
    if (text) {
        // The label may shrink below its text (then cut with an ellipsis),
        // so its button keeps the size asked for.
        gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
    }
    gtk_widget_set_size_request(button, width, height);
    gtk_widget_set_can_focus(button, FALSE);
    return button;
}

void gtk_button_resize(GtkWidget *button, int32_t width, int32_t height) {
    gtk_widget_set_size_request(button, width, height);
    gtk_button_fit_label(button);
}
