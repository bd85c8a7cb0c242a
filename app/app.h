// Start-up of the launcher: what its window is made of, and the run.
#pragma once

#include "shell/backend_origin.h"
#include "shell/shell.h"

#include <memory>

namespace mx::app {

// Where the stored login lives for the application folder `app_dir` and the
// profile folder `profile` (each found, or why not). Worked out once a run: the
// backend is told it and the page command clears it.
Result<std::string> login_dir(const Result<std::string>& app_dir,
                              const Result<std::string>& profile);

// The one window: identity, look, start page, the access policy that admits the
// backend of `backend` once it is known, and the page command that clears
// `login` (or says why it cannot).
shell::Options app_options(const Result<std::string>& login,
                           std::shared_ptr<const shell::BackendOrigin> backend);

[[noreturn]] void run_application();

} // namespace mx::app
