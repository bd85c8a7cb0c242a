// A window close asks the page first (its beforeunload), once and bounded in time.
#pragma once

#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

namespace mx::shell::gtk {

inline constexpr std::chrono::milliseconds kCloseAnswerBound{2000};

// For the window's "delete-event" (title-bar button, Alt+F4, the window
// manager's close): returns TRUE, which keeps the window for now, and asks the
// page. The window is destroyed once the page agrees, or when no answer comes
// within `bound`; when the page wants its "leave?" question asked, a dialog asks
// it and the user decides, without a clock; after "stay" the next close asks
// again. Without a view it returns FALSE:
// the window closes at once. Signals that stop the program never come here.
// UI thread only.
gboolean ask_page_before_close(GtkWidget* window, WebKitWebView* view, const Texts::Leave& texts,
                               std::chrono::milliseconds bound = kCloseAnswerBound);

// Closes `window` as the window manager's close button does (its delete-event
// first), also while a modal dialog holds the grab.
void close_as_user(GtkWindow* window);

// GTK drops a close of the main window while one of its modal dialogs is open
// (the save dialog, its "replace?" question): from now on such a close reaches
// the window anyway, so that it can end the dialogs. Call once after gtk_init.
void pass_closes_through_dialogs();

} // namespace mx::shell::gtk
