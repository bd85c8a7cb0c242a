// Which page may call which command: the launcher's grants and the decision the
// shell asks for on every page call, and the opener's address allow-list.
#pragma once

#include "shell/backend_origin.h"
#include "shell/page_call.h"

#include <memory>
#include <string_view>
#include <vector>

namespace mx::policy {

// The built-in operations of the window shell that the start page may call, by
// family: nine default sets, window.destroy and the opener's default set.
struct CommandFamily {
  std::string_view name;
  std::vector<std::string_view> commands;
};
const std::vector<CommandFamily>& builtin_families();

// The policy the shell asks on every page call. In the window "main", the start
// page may call the built-in operations above and the launcher's own commands;
// pages of the backend's exact origin (once `backend` has learned it) may call
// the launcher's own commands only. Nothing else may call anything.
std::shared_ptr<const shell::AccessPolicy>
access_policy(std::shared_ptr<const shell::BackendOrigin> backend);

// The opener's allow-list, applied to every open request whoever makes it:
// mailto: and tel: addresses, and http and https on their default ports.
bool opener_url_allowed(std::string_view url);

} // namespace mx::policy
