// The open-file dialog on a GtkFileChooserDialog, its result in the record's
// buffer in the desktop system's form.
#include "platform/linux/ui_gtk_internal.h"

#include <string.h>

// The name folded for a comparison without regard to case: Unicode case
// folding for UTF-8 (what the dialog shows), ASCII folding for anything
// else. Freed with g_free.
static gchar *gtk_filter_fold(const char *text) {
    if (!g_utf8_validate(text, -1, NULL))
        return g_ascii_strdown(text, -1);
    gchar *folded = g_utf8_casefold(text, -1);
    gchar *normal = g_utf8_normalize(folded, -1, G_NORMALIZE_DEFAULT);
    g_free(folded);
    return normal ? normal : g_ascii_strdown(text, -1);
}

int gtk_filter_match(const char *patterns, const char *name) {
    if (!patterns || !name)
        return 0;
    gchar *folded_name = gtk_filter_fold(name);
    gchar **each = g_strsplit(patterns, ";", -1);
    int match = 0;
    for (gchar **p = each; *p && !match; p++) {
        if (!**p)
            continue;
        // "*.*" is every file, also one without a dot in its name.
        if (strcmp(*p, "*.*") == 0 || strcmp(*p, "*") == 0) {
            match = 1;
            break;
        }
        gchar *folded = gtk_filter_fold(*p);
        match = g_pattern_match_simple(folded, folded_name) ? 1 : 0;
        g_free(folded);
    }
    g_strfreev(each);
    g_free(folded_name);
    return match;
}

static gboolean gtk_filter_accepts(const GtkFileFilterInfo *info, gpointer data) {
    const char *name = info->display_name ? info->display_name : info->filename;
    if (name && info->filename == name) {
        // Only a full path to go by: its last component is the name.
        const char *slash = strrchr(name, '/');
        name = slash ? slash + 1 : name;
    }
    return gtk_filter_match((const char *)data, name) ? TRUE : FALSE;
}

// Adds the record's (description, patterns) pairs as filters; returns the
// filter the record's index names (1 = first pair), or NULL if none. The
// patterns match as the desktop system's do, not as GTK's would: without
// regard to case, and "*.*" also lists names without a dot.
static GtkFileFilter *gtk_dialog_add_filters(GtkFileChooser *chooser, const char *list,
                                             uint32_t index) {
    GtkFileFilter *chosen = NULL;
    uint32_t n = 0;
    while (list && *list) {
        const char *description = list;
        const char *patterns = description + strlen(description) + 1;
        if (!*patterns)
            break; // a description without patterns ends the list
        GtkFileFilter *filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, description);
        gtk_file_filter_add_custom(
            filter, (GtkFileFilterFlags)(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME),
            gtk_filter_accepts, g_strdup(patterns), g_free);
        gtk_file_chooser_add_filter(chooser, filter); // takes the reference
        n++;
        if (n == index || (index == 0 && n == 1))
            chosen = filter;
        list = patterns + strlen(patterns) + 1;
    }
    return chosen;
}

// Appends `s` and its NUL at *at; 0, or -1 when it does not fit in max.
static int gtk_dialog_put(char *buffer, size_t max, size_t *at, const char *s) {
    size_t n = strlen(s) + 1;
    if (*at + n > max)
        return -1;
    memcpy(buffer + *at, s, n);
    *at += n;
    return 0;
}

int gtk_dialog_store(PlatOpenFileName *record, GSList *files) {
    if (!files || !record->file || record->file_max == 0)
        return -1;
    char *buffer = record->file;
    size_t max = record->file_max, at = 0;
    const char *first = (const char *)files->data;
    gchar *folder = g_path_get_dirname(first);
    // The several-file form needs several files, all in one folder.
    int same_folder = files->next != NULL;
    for (GSList *l = files->next; l && same_folder; l = l->next) {
        gchar *d = g_path_get_dirname((const char *)l->data);
        same_folder = strcmp(d, folder) == 0;
        g_free(d);
    }
    int rc = 0;
    if (!same_folder) {
        rc = gtk_dialog_put(buffer, max, &at, first);
        const char *slash = strrchr(first, '/');
        record->file_offset = (uint16_t)(slash ? slash - first + 1 : 0);
        const char *dot = strrchr(first + record->file_offset, '.');
        record->file_extension = (uint16_t)(dot ? dot - first + 1 : 0);
    } else {
        rc = gtk_dialog_put(buffer, max, &at, folder);
        record->file_offset = (uint16_t)at;
        record->file_extension = 0;
        for (GSList *l = files; l && rc == 0; l = l->next) {
            gchar *name = g_path_get_basename((const char *)l->data);
            rc = gtk_dialog_put(buffer, max, &at, name);
            g_free(name);
        }
        if (rc == 0 && at + 1 > max)
            rc = -1;
        if (rc == 0)
            buffer[at] = '\0';
    }
    g_free(folder);
    if (rc != 0 && max)
        buffer[0] = '\0';
    return rc;
}

// Every chosen name is an existing file (the chooser may let a typed name
// through).
static int gtk_dialog_all_exist(GSList *files) {
    for (GSList *l = files; l; l = l->next) {
        if (!g_file_test((const char *)l->data, G_FILE_TEST_EXISTS))
            return 0;
    }
    return files != NULL;
}

int32_t plat_get_open_file_name(PlatOpenFileName *record) {
    if (!record || !record->file || record->file_max == 0 || !gtk_ui_on_gui_thread()) {
        gtk_ui_set_error("plat_get_open_file_name", "no file buffer, or not the GUI thread");
        return 0;
    }
    GtkWindow *parent = NULL;
    if (record->owner && !record->owner->destroyed && record->owner->parent == NULL)
        parent = GTK_WINDOW(record->owner->widget);
    GtkWidget *dialog = gtk_file_chooser_dialog_new(
        record->title ? record->title : "Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, NULL);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, (record->flags & PLAT_OFN_ALLOWMULTISELECT) != 0);
    GtkFileFilter *first = gtk_dialog_add_filters(chooser, record->filter, record->filter_index);
    if (first)
        gtk_file_chooser_set_filter(chooser, first);
    // Without a folder of its own the dialog opens in the working folder,
    // as the desktop system's dialog does, rather than GTK's recent files.
    gchar *working = record->initial_dir ? NULL : g_get_current_dir();
    gtk_file_chooser_set_current_folder(chooser,
                                        record->initial_dir ? record->initial_dir : working);
    g_free(working);
    // The buffer may hold a name to start with (it is NUL-ended within max).
    if (memchr(record->file, '\0', record->file_max) && record->file[0])
        gtk_file_chooser_set_filename(chooser, record->file);

    int32_t result = 0;
    for (;;) {
        gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        if (response != GTK_RESPONSE_ACCEPT)
            break;
        GSList *files = gtk_file_chooser_get_filenames(chooser);
        int exist = gtk_dialog_all_exist(files);
        if (exist || !(record->flags & PLAT_OFN_FILEMUSTEXIST)) {
            if (files)
                result = gtk_dialog_store(record, files) == 0 ? 1 : 0;
            if (!result)
                gtk_ui_set_error("plat_get_open_file_name", "the choice does not fit the buffer");
            g_slist_free_full(files, g_free);
            break;
        }
        g_slist_free_full(files, g_free); // keep the dialog open until a real file is chosen
    }
    gtk_widget_destroy(dialog);
    return result;
}
