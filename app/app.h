// Start-up of the launcher: what its window is made of, and the run.
#pragma once

#include "shell/backend_origin.h"
#include "shell/shell.h"

#include <memory>

namespace mx::app {

// The one window: identity, look, start page, the access policy that admits the
// backend of `backend` once it is known, and the page commands of the
// application folder `app_dir` (found, or why not).
shell::Options app_options(const Result<std::string>& app_dir,
                           std::shared_ptr<const shell::BackendOrigin> backend);

[[noreturn]] void run_application();

} // namespace mx::app
