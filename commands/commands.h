// The launcher's own page commands: their names and the handler the shell calls.
#pragma once

#include "platform/result.h"
#include "shell/page_call.h"

#include <string>
#include <string_view>

namespace mx::commands {

inline constexpr std::string_view kClearLoginCommand = "dramabox_clear_login";
// Allowed by the access policy, served by no handler.
inline constexpr std::string_view kLoginCommand = "dramabox_login";

// The launcher's command handler for the application folder `app_dir`. It takes
// only kClearLoginCommand (exact bytes) and joins it to the one clearing job of
// that folder's login data; it returns at once. Any other name is not taken
// (false). When the folder could not be found, the call is taken and refused with
// that failure's text: no other folder's data is ever touched.
shell::CommandHandler make_page_command_handler(Result<std::string> app_dir);

} // namespace mx::commands
