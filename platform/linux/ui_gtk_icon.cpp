// Icon resources: resource N of the program is the set of PNG files
// icon-N-<size>.png in the resource folder, one per image size.
#include "platform/linux/ui_gtk_internal.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Image sizes looked for, in pixels.
static const int gtk_icon_sizes[] = {16, 32, 48, 128};

#ifndef ZENDRAL_INSTALL_RES_DIR
#define ZENDRAL_INSTALL_RES_DIR ""
#endif
#ifndef ZENDRAL_SOURCE_RES_DIR
#define ZENDRAL_SOURCE_RES_DIR ""
#endif

// Loads every size of icon `id` from `dir` into *list; returns how many.
static int gtk_icon_from_dir(const char *dir, uint32_t id, GList **list) {
    int found = 0;
    if (!dir || !*dir)
        return 0;
    for (size_t i = 0; i < sizeof gtk_icon_sizes / sizeof gtk_icon_sizes[0]; i++) {
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s/icon-%u-%d.png", dir, id, gtk_icon_sizes[i]);
        GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path, NULL);
        if (pixbuf) {
            *list = g_list_append(*list, pixbuf);
            found++;
        }
    }
    return found;
}

PlatIcon *plat_load_icon(void *instance, uint32_t resource_id) {
    (void)instance;
    // Next to the program once installed (<prefix>/bin/../share/...), then
    // the configured install folder, then the source tree for a build that
    // runs where it was built.
    char installed[PATH_MAX + 32] = "";
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        char *slash = strrchr(exe, '/');
        if (slash) {
            *slash = '\0';
            snprintf(installed, sizeof installed, "%s/../share/zendral-client", exe);
        }
    }
    const char *dirs[] = {installed, ZENDRAL_INSTALL_RES_DIR, ZENDRAL_SOURCE_RES_DIR};
    GList *list = NULL;
    for (size_t i = 0; i < sizeof dirs / sizeof dirs[0] && !list; i++)
        gtk_icon_from_dir(dirs[i], resource_id, &list);
    if (!list) {
        gtk_ui_set_error("plat_load_icon", "no image of that icon resource");
        return NULL;
    }
    PlatIcon *icon = g_new0(PlatIcon, 1);
    icon->pixbufs = list;
    return icon;
}
