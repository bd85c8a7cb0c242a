#include "prereq/webview2.h"

#include "platform/fs.h"
#include "platform/process.h"

namespace mx::prereq {

namespace {

// Starts a child with no window flag and waits for it without a time limit.
// nullopt when it could not be started or its status could not be read.
std::optional<std::uint32_t> run_and_wait(platform::LaunchPlan plan) {
  auto child = platform::spawn(plan);
  if (!child)
    return std::nullopt;
  auto status = child->wait();
  if (!status)
    return std::nullopt;
  return status->value;
}

} // namespace

bool webview2_runtime_present() {
  for (auto key : webview2_runtime_keys) {
    platform::LaunchPlan plan;
    plan.program = "reg";
    plan.args = {"query", std::string(key), "/v", "pv"};
    plan.discard_output = true;
    if (run_and_wait(std::move(plan)) == 0u)
      return true;
  }
  return false;
}

std::optional<std::string> find_webview2_installer(const std::string& app_dir) {
  const auto folder = platform::join(platform::join(app_dir, "vendor"), "webview2");
  for (auto name : webview2_installer_names) {
    auto path = platform::join(folder, name);
    if (platform::is_file(path))
      return path;
  }
  return std::nullopt;
}

void ensure_webview2_runtime(const std::string& app_dir) {
  if (webview2_runtime_present())
    return;
  auto installer = find_webview2_installer(app_dir);
  if (!installer)
    return;
  platform::LaunchPlan plan;
  plan.program = *installer;
  plan.args = {"/silent", "/install"};
  // Whether it ran, and how it ended, changes nothing that follows.
  (void)run_and_wait(std::move(plan));
}

} // namespace mx::prereq
