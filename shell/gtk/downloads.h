// Downloads in the GTK shell: the user picks where each one goes in the native
// save dialog; no existing file is replaced without the dialog's confirmation,
// and a download that fails or is cancelled leaves nothing behind.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace mx::shell::gtk {

// Handles every download of `context` from now on. `parent` gives the window the
// dialogs belong to (null: none); it is asked each time, on the UI thread.
void handle_downloads(WebKitWebContext* context, std::function<GtkWindow*()> parent);

} // namespace mx::shell::gtk
