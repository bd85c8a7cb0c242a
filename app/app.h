// Start-up and shell assembly of the launcher.
#pragma once

#include "shell/shell.h"

#include <optional>
#include <string_view>

namespace mx::app {

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing when the text is not of that form.
std::optional<shell::SemVer> parse_semver(std::string_view text);

shell::Identity app_identity();
shell::WindowConfig main_window_config();

// Everything the shell is built from; constant for the life of the process.
shell::Context assemble_context();

[[noreturn]] void run_application();

Result<void> on_setup(shell::App& app);
void on_run_event(shell::App& app, shell::RunEvent event);
void configure_main_webview(shell::WebViewSettings& settings);

} // namespace mx::app
