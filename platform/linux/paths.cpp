#include "platform/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace mx::platform {

namespace {

// $HOME, else the password database's entry, as GLib does.
std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return pw->pw_dir;
  return {};
}

} // namespace

Result<std::string> profile_dir(std::string_view identifier) {
  if (identifier.empty())
    return Error{"no identifier names the profile"};
  std::string base;
  // A relative value is invalid and ignored, as the base-directory rules say.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    base = data;
  } else {
    const auto home = home_dir();
    if (home.empty())
      return Error{"neither XDG_DATA_HOME nor a home folder is known"};
    base = home + "/.local/share";
  }
  return base + "/" + std::string(identifier);
}

Result<std::string> user_state_dir() {
  // A relative value is invalid and ignored, as the base-directory rules say.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
    return std::string(state);
  const auto home = home_dir();
  if (home.empty())
    return Error{"neither XDG_STATE_HOME nor HOME is set"};
  return home + "/.local/state";
}

} // namespace mx::platform
