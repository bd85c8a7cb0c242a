// Start-up of the launcher: what its window is made of, and the run.
#pragma once

#include "shell/shell.h"

namespace mx::app {

// The one window: identity, look, start page, access policy, and the page
// commands of the application folder `app_dir` (found, or why not).
shell::Options app_options(const Result<std::string>& app_dir);

[[noreturn]] void run_application();

} // namespace mx::app
