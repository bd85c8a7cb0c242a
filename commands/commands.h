// The launcher's own page commands: their names and the handler the shell calls.
#pragma once

#include "shell/page_call.h"

#include <string_view>

namespace mx::commands {

inline constexpr std::string_view kClearLoginCommand = "dramabox_clear_login";
// Allowed by the access policy, served by no handler.
inline constexpr std::string_view kLoginCommand = "dramabox_login";

// Takes only kClearLoginCommand (exact bytes) and joins it to the one clearing
// job of this executable's folder. Returns at once. Any other name is not taken
// (false).
bool handle_page_command(shell::Invoke& call);

} // namespace mx::commands
