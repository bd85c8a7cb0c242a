#include "platform/desktop.h"

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/process.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

namespace mx::platform {

// Starts `xdg-open target` and lets a detached thread reap it, so the caller
// never waits for the desktop and no zombie stays behind.
Result<void> open_with_default_handler(const std::string& address) {
  std::string target = address;
  // xdg-open reads a leading '-' as an option.
  if (!target.empty() && target.front() == '-')
    target = "./" + target;

  LaunchPlan plan;
  plan.program = "xdg-open";
  plan.args = {target};
  auto child = spawn(plan);
  if (!child)
    return child.error();
  auto process = std::make_shared<Process>(std::move(*child));
  try {
    std::thread([process] { (void)process->wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: wait here rather than leave a zombie.
    (void)process->wait();
  }
  return {};
}

// The desktop has no common way to select an item in a file manager; opening the
// folder that holds it is what xdg-open can do.
Result<void> reveal_in_folder(const std::string& path) {
  const auto there = entry_exists(path);
  if (!there)
    return there.error();
  if (!*there)
    return os_error(ENOENT);
  const std::string folder = parent_path(path);
  return open_with_default_handler(folder.empty() ? std::string(".") : folder);
}

} // namespace mx::platform
