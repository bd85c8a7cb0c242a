/*
 * Both methods take the mutex, so a reader gets either nothing or the whole string; an empty
 * origin is refused and leaves the slot free.
 */
#include "shell/backend_origin.h"

namespace mx::shell {

bool BackendOrigin::learn(std::string origin) {
  std::lock_guard lock(mutex_);
  if (origin_ || origin.empty())
    return false;
  origin_ = std::move(origin);
  return true;
}

std::optional<std::string> BackendOrigin::get() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

} // namespace mx::shell
