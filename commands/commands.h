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

// Where the stored login lives: the relative path `folder` in the application
// folder `app_dir` when the user may write there (a tarball, a per-user
// install); else the same path under the user's data folder `data_dir` (the
// browsing profile's folder), as for a package installed read-only. An error
// when the folder it would be in is unknown. The backend is told the same
// folder in its environment.
Result<std::string> login_profile_dir(const Result<std::string>& app_dir,
                                      const Result<std::string>& data_dir,
                                      const std::string& folder);

// The launcher's command handler for the login folder `login_dir` (see
// login_profile_dir). It takes only kClearLoginCommand (exact bytes) and joins
// it to the one clearing job of that folder; it returns at once. Any other name
// is not taken (false). When the folder could not be told, the call is taken and
// refused with that failure's text: no other folder's data is ever touched. A
// folder that stays is refused with "<failed_text><folder>：<reason>".
shell::CommandHandler make_page_command_handler(Result<std::string> login_dir,
                                                std::string failed_text);

} // namespace mx::commands
