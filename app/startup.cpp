// AppMain: the fixed start-up order, the message loop and the shutdown.
#include "app/startup.h"

#include "app/main_window.h"
#include "app/session.h"
#include "state/shell_state.h"
#include "display/colour_tables.h"
#include "link/link_report.h"
#include "link/server_link.h"
#include "platform/kernel.h"
#include "platform/ui.h"
#include "wire/object_names.h"

#include <stdio.h>

static_assert((PLAT_WS_OVERLAPPEDWINDOW | PLAT_WS_CLIPCHILDREN | PLAT_WS_VISIBLE) ==
                  APP_WINDOW_STYLE,
              "main window style");

int32_t (*AppConnect)(void) = ConnectToServer;

// The client's presence mark while connected (NULL when another process
// holds it or it cannot be made: the client runs the same either way). GUI
// thread, which lives as long as the process (Windows ties the mark's
// mutex to the thread that takes it).
static PlatMark *app_presence;

// Tells the user why the program cannot run. The failed call goes to
// stderr as well: without a window system the box cannot be shown either
// (the backend then prints its text there).
static void app_fatal(const char *text) {
    fprintf(stderr, "zendral-client: %s\n", plat_ui_last_error());
    plat_show_message(MainWindow, text);
}

// Makes the client area exactly APP_CLIENT_WIDTH x APP_CLIENT_HEIGHT,
// whatever the frame and title bar take.
static void app_fit_client_area(PlatWindow *window) {
    PlatRect w = {0, 0, 0, 0}, c = {0, 0, 0, 0};
    plat_get_window_rect(window, &w);
    plat_get_client_rect(window, &c);
    plat_move_window(window, w.left, w.top,
                     (w.right - w.left) - (c.right - c.left) + APP_CLIENT_WIDTH,
                     (w.bottom - w.top) - (c.bottom - c.top) + APP_CLIENT_HEIGHT, 1);
}

// Releases the link only once no worker can use it any more. A thread that
// outlived StopSession (its stop events were reset after the wait) is told
// again; one that still does not end keeps the view and the events, which
// the end of the process then reclaims. The presence mark goes either way:
// the process ends next.
static void app_shutdown(void) {
    plat_dismiss_worker_messages();
    int ended = SessionWaitForThreads(0);
    if (!ended) {
        SignalStopEvents();
        ended = SessionWaitForThreads(APP_SHUTDOWN_WAIT_MS);
    }
    if (ended) {
        SessionForgetThreads();
        DisconnectFromServer();
    } else {
        fprintf(stderr, "zendral-client: a worker thread did not end; exiting without "
                        "releasing the server link\n");
    }
    plat_mark_release(app_presence);
    app_presence = NULL;
}

int32_t AppMain(void *instance) {
    // The link's failures are message boxes, owned where the link says.
    LinkReport = LinkShowReport;
    BuildColourTables();

    PlatWindowClass wc = {};
    wc.style = 0;
    wc.proc = MainWindowProc;
    wc.instance = instance;
    wc.background = PLAT_COLOR_BTNFACE;
    wc.class_name = APP_CLASS_NAME;
    int registered = plat_register_class(&wc);
    if (registered == PLAT_NO_DISPLAY) {
        // Nothing can be shown: the reason alone, in one line.
        fprintf(stderr, "zendral-client: %s\n", plat_ui_last_error());
        return APP_EXIT_START_FAILED;
    }
    if (registered != PLAT_OK) {
        app_fatal(APP_TEXT_NO_CLASS);
        return APP_EXIT_START_FAILED;
    }

    MainWindow = plat_create_window(0, APP_CLASS_NAME, APP_TITLE, APP_WINDOW_STYLE, APP_WINDOW_X,
                                    APP_WINDOW_Y, APP_CLIENT_WIDTH, APP_CLIENT_HEIGHT, NULL, 0,
                                    instance, NULL);
    if (MainWindow == NULL) {
        app_fatal(APP_TEXT_NO_WINDOW);
        return APP_EXIT_START_FAILED;
    }
    app_fit_client_area(MainWindow);

    PlatIcon *icon = plat_load_icon(instance, APP_ICON_ID);
    plat_send_message(MainWindow, PLAT_WM_SETICON, PLAT_ICON_SMALL, (PlatLParam)icon);
    plat_send_message(MainWindow, PLAT_WM_SETICON, PLAT_ICON_BIG, (PlatLParam)icon);

    WindowDC = plat_get_dc(MainWindow);

    int32_t link = AppConnect();
    if (link != LINK_CONNECTED) {
        ReportConnectFailure(MainWindow, link);
        // Events that cannot be made are a broken system, not a missing
        // server: say so in the exit code as well.
        return link == LINK_NO_EVENTS ? APP_EXIT_START_FAILED : 0;
    }
    uint32_t holder = 0;
    app_presence = plat_mark_take(WIRE_NAME_CLIENT_MARK, &holder);

    int32_t code = plat_run_message_loop();
    app_shutdown();
    return code;
}
