// A window close asks the page first (its beforeunload), once and bounded in time.
#pragma once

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
gboolean ask_page_before_close(GtkWidget* window, WebKitWebView* view,
                               std::chrono::milliseconds bound = kCloseAnswerBound);

} // namespace mx::shell::gtk
