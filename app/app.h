// Start-up of the launcher: what its window is made of, and the run.
#pragma once

#include "shell/backend_origin.h"
#include "shell/shell.h"

#include <memory>

namespace mx::app {

// The stored login's folder: once a run, for the backend and the page command.
Result<std::string> login_dir(const Result<std::string>& app_dir,
                              const Result<std::string>& profile);

// The one window: identity, look, start page, the access policy that admits the
// backend of `backend` once it is known, and the page command clearing `login`.
shell::Options app_options(const Result<std::string>& login,
                           std::shared_ptr<const shell::BackendOrigin> backend);

[[noreturn]] void run_application();

} // namespace mx::app
