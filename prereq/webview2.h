// Web-runtime prerequisite: on Windows, makes sure the engine's runtime is
// registered and runs a shipped installer silently when it is not. Where the
// engine is linked into the program, there is nothing to do.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mx::prereq {

// Registry keys under which the runtime's client registers its version value
// "pv", asked in this order.
inline constexpr std::array<std::string_view, 3> webview2_runtime_keys = {
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
    "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
};

// Installers looked for in <app_dir>\vendor\webview2, in order of preference:
// the online bootstrapper, then the x64 offline installer.
inline constexpr std::array<std::string_view, 2> webview2_installer_names = {
    "MicrosoftEdgeWebview2Setup.exe",
    "MicrosoftEdgeWebView2RuntimeInstallerX64.exe",
};

// Best effort, never reports: if the runtime is not registered, runs the first
// installer found with "/silent" "/install" and waits for it.
void ensure_webview2_runtime(const std::string& app_dir);

// True as soon as one `reg query KEY /v pv` exits with status 0.
bool webview2_runtime_present();

// The path of the first installer candidate that is a file (links followed).
std::optional<std::string> find_webview2_installer(const std::string& app_dir);

} // namespace mx::prereq
