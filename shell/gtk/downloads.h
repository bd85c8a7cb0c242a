// Downloads in the GTK shell: the user picks where each one goes in the native
// save dialog; no existing file is replaced without the dialog's confirmation,
// a download that fails or is cancelled leaves nothing behind, and the window
// shows how each one goes.
#pragma once

#include "shell/download_strip.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace mx::shell::gtk {

// Handles every download of `context` from now on, and returns `view` in a box
// with the downloads strip along its bottom edge: what runs and how far, then
// its end. The dialogs belong to the window the box is in. UI thread only.
GtkWidget* handle_downloads(WebKitWebContext* context, GtkWidget* view, const DownloadTexts& texts);

// For the window's close. While downloads run it asks, once, whether to keep
// them, and returns false; "cancel and close" cancels them and closes the
// window again. Otherwise it cancels the save dialogs and what waits for them
// and returns true. A cancelled download leaves no file of its own behind.
bool downloads_let_close(WebKitWebContext* context);

} // namespace mx::shell::gtk
