// Push buttons: created at the size the caller asks for and kept at it,
// whatever the font. A label too large for its button is shrunk to fit
// inside it; the button never grows past its rectangle onto its neighbours.
#include "platform/linux/ui_gtk_internal.h"

// Smallest label scale worth trying; below it the label is cut (ellipsis)
// rather than shrunk further.
#define GTK_LABEL_MIN_SCALE 0.25
// Rounds of measuring when the first estimate does not fit yet (text sizes
// do not scale exactly with the font).
#define GTK_LABEL_FIT_ROUNDS 8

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

static void gtk_label_set_scale(GtkWidget *label, double scale) {
    if (scale >= 1.0) {
        gtk_label_set_attributes(GTK_LABEL(label), NULL);
        return;
    }
    PangoAttrList *attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_scale_new(scale));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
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

void gtk_button_fit_label(GtkWidget *button) {
    GtkWidget *label = gtk_bin_get_child(GTK_BIN(button));
    if (!label || !GTK_IS_LABEL(label))
        return;
    int room_w = 0, room_h = 0, text_w = 0, text_h = 0;
    gtk_button_room(button, &room_w, &room_h);
    gtk_widget_get_preferred_width(label, NULL, &text_w);
    gtk_widget_get_preferred_height(label, NULL, &text_h);
    if (room_w <= 0 || room_h <= 0 || text_w <= 0 || text_h <= 0)
        return;
    double now = gtk_label_scale(label);
    double want = now * MIN((double)room_w / text_w, (double)room_h / text_h);
    want = MAX(MIN(want, 1.0), GTK_LABEL_MIN_SCALE);
    if (want > now - 0.005 && want < now + 0.005 && gtk_button_fits(button))
        return;
    gtk_label_set_scale(label, want);
    for (int round = 0; round < GTK_LABEL_FIT_ROUNDS && !gtk_button_fits(button); round++) {
        want *= 0.94;
        if (want < GTK_LABEL_MIN_SCALE)
            break; // the ellipsis cuts what still does not fit
        gtk_label_set_scale(label, want);
    }
}

GtkWidget *gtk_button_make(const char *label, int32_t width, int32_t height) {
    if (!g_gtk_button_css) {
        g_gtk_button_css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(
            g_gtk_button_css,
            "button { min-height: 0; min-width: 0; padding: 0 2px; box-shadow: none; }", -1, NULL);
    }
    GtkWidget *button = gtk_button_new_with_label(label ? label : "");
    gtk_style_context_add_provider(gtk_widget_get_style_context(button),
                                   GTK_STYLE_PROVIDER(g_gtk_button_css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkWidget *text = gtk_bin_get_child(GTK_BIN(button));
    if (text && GTK_IS_LABEL(text)) {
        // The label may shrink below its text (then cut with an ellipsis),
        // so its button keeps the size asked for.
        gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
    }
    gtk_widget_set_size_request(button, width, height);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_button_fit_label(button);
    return button;
}

void gtk_button_resize(GtkWidget *button, int32_t width, int32_t height) {
    gtk_widget_set_size_request(button, width, height);
    gtk_button_fit_label(button);
}
