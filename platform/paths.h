// Where the launcher keeps its per-user state.
#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>

namespace mx::platform {

// The browsing profile's folder, named by the application's identifier. Linux:
// $XDG_DATA_HOME/<identifier> (an unset or relative value means
// ~/.local/share); Windows: %LOCALAPPDATA%\<identifier>. Nothing is created.
Result<std::string> profile_dir(std::string_view identifier);

// The user's folder for state that outlives a run (logs, the window's
// geometry): $XDG_STATE_HOME, else ~/.local/state; %LOCALAPPDATA% on Windows.
// An error when neither can be told. Nothing is created.
Result<std::string> user_state_dir();

// The user's folder for caches: $XDG_CACHE_HOME, else ~/.cache; %LOCALAPPDATA%
// on Windows.
Result<std::string> user_cache_dir();

} // namespace mx::platform
