// The GTK objects behind a shell window, for code that is GTK-specific by nature
// (the shell's own tests and the benchmark). Domain code never includes this.
#pragma once

#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace mx::shell::gtk {

// The URI scheme and origin that serve the embedded assets.
inline constexpr char kAssetScheme[] = "marlowix";
inline constexpr char kAssetOrigin[] = "marlowix://localhost";

// Null when there is no open window with this label. UI thread only.
GtkWindow* native_window(const App& app, std::string_view label);
WebKitWebView* native_webview(const App& app, std::string_view label);

} // namespace mx::shell::gtk
