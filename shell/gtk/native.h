// The GTK objects behind the shell's window, for code that is GTK-specific by
// nature (the shell's own tests and the benchmark). Domain code never includes this.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace mx::shell::gtk {

// The running window and its view; null when there is none. UI thread only.
GtkWindow* main_window();
WebKitWebView* main_webview();

} // namespace mx::shell::gtk
