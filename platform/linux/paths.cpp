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

// A base-directory variable, else its default under the home folder. A relative
// value is invalid and ignored, as the base-directory rules say.
Result<std::string> base_dir(const char* variable, const char* under_home) {
  if (const char* value = std::getenv(variable); value && *value == '/')
    return std::string(value);
  const auto home = home_dir();
  if (home.empty())
    return Error{std::string("neither ") + variable + " nor a home folder is known"};
  return home + "/" + under_home;
}

} // namespace

Result<std::string> profile_dir(std::string_view identifier) {
  if (identifier.empty())
    return Error{"no identifier names the profile"};
  auto base = base_dir("XDG_DATA_HOME", ".local/share");
  if (!base)
    return base;
  return *base + "/" + std::string(identifier);
}

Result<std::string> user_state_dir() {
  return base_dir("XDG_STATE_HOME", ".local/state");
}

Result<std::string> user_cache_dir() {
  return base_dir("XDG_CACHE_HOME", ".cache");
}

} // namespace mx::platform
