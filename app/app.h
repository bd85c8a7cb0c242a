// Start-up of the launcher: what its window is made of, and the run.
#pragma once

#include "shell/shell.h"

namespace mx::app {

// The one window: identity, look, start page, access policy and page commands.
shell::Options app_options();

[[noreturn]] void run_application();

} // namespace mx::app
