// Hand-offs to the desktop.
#pragma once

#include "platform/result.h"

#include <string>

namespace mx::platform {

// Opens a URL or path with the desktop's default handler (xdg-open / ShellExecute).
// Does not wait for the handler to finish.
Result<void> open_with_default_handler(const std::string& target);

// Shows the item in its folder in the desktop's file manager.
Result<void> reveal_in_folder(const std::string& path);

} // namespace mx::platform
