// Web-runtime prerequisite: on Windows, makes sure the engine's runtime is
// registered and runs a shipped installer silently when it is not. Where the
// engine is linked into the program, there is nothing to do.
#pragma once

#include <optional>
#include <string>

namespace mx::prereq {

void ensure_webview2_runtime(const std::string& app_dir);

} // namespace mx::prereq
