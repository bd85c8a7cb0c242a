#include "platform/desktop.h"

#include "platform/error.h"
#include "platform/fs.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace mx::platform {

namespace {

// Owns a posix_spawn attribute or file-action object for the length of a call.
struct SpawnAttr {
  posix_spawnattr_t attr;
  bool ok = posix_spawnattr_init(&attr) == 0;
  ~SpawnAttr() {
    if (ok)
      posix_spawnattr_destroy(&attr);
  }
};
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  bool ok = posix_spawn_file_actions_init(&actions) == 0;
  ~SpawnActions() {
    if (ok)
      posix_spawn_file_actions_destroy(&actions);
  }
};

// Starts `xdg-open target` and lets a detached thread reap it, so the caller
// never waits for the desktop and no zombie stays behind.
Result<void> xdg_open(std::string target) {
  // xdg-open reads a leading '-' as an option.
  if (!target.empty() && target.front() == '-')
    target = "./" + target;

  SpawnAttr attr;
  SpawnActions fa;
  if (!attr.ok || !fa.ok)
    return os_error(ENOMEM);
  // The UI toolkit ignores SIGPIPE and may block signals in this thread; the child
  // gets the defaults and none of our descriptors beyond the standard three.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  int rc = posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  if (rc == 0)
    rc = posix_spawnattr_setsigmask(&attr.attr, &empty);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0)
    rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc != 0)
    return os_error(rc);

  char program[] = "xdg-open";
  char* argv[] = {program, target.data(), nullptr};
  pid_t pid = 0;
  rc = posix_spawnp(&pid, program, &fa.actions, &attr.attr, argv, environ);
  if (rc != 0)
    return os_error(rc);
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: wait here rather than leave a zombie.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return {};
}

} // namespace

Result<void> open_with_default_handler(const std::string& target) {
  return xdg_open(target);
}

// The desktop has no common way to select an item in a file manager; opening the
// folder that holds it is what xdg-open can do.
Result<void> reveal_in_folder(const std::string& path) {
  if (!exists(path))
    return os_error(ENOENT);
  const std::string folder = parent_path(path);
  return xdg_open(folder.empty() ? std::string(".") : folder);
}

} // namespace mx::platform
