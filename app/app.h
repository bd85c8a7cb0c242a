// Start-up and shell assembly of the launcher.
#pragma once

#include "shell/shell.h"

namespace mx::app {

shell::Identity app_identity();
shell::WindowConfig main_window_config();

// Everything the shell is built from; constant for the life of the process.
shell::Context assemble_context();

[[noreturn]] void run_application();

Result<void> on_setup(shell::App& app);
void on_run_event(shell::App& app, shell::RunEvent event);
void configure_main_webview(shell::WebViewSettings& settings);

} // namespace mx::app
