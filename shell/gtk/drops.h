// Files dropped on the page from another program (drops.cpp, drops.js).
#pragma once

#include "shell/gtk/native.h"

#include <cstdint>
#include <span>

namespace mx::shell::gtk {

// Lets the pages of `view` take files dropped on their drop zones.
void take_file_drops(WebKitWebView* view, WebKitUserContentManager* content);

// shell/gtk/drops.js, compiled in.
std::span<const std::uint8_t> drops_js();

} // namespace mx::shell::gtk
