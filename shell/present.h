// Bringing the running window forward when a later start of the program asks.
#pragma once

#include "shell/shell.h"

#include <string>
#include <string_view>

namespace mx::shell {

// From any thread: de-iconifies the window with this label and raises and
// focuses it where the window manager allows; `activation_token` (the later
// start's startup id, may be empty) lets it take the focus. Nothing when the
// window is not open (yet).
void present_window(const App& app, std::string_view label, const std::string& activation_token);

} // namespace mx::shell
