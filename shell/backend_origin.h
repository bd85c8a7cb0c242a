// The backend's origin for this run, learned once: written by the supervisor at
// the hand-over, read by the UI thread's policy and navigation decisions.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace mx::shell {

class BackendOrigin {
public:
  // Keeps the first origin given ("http://127.0.0.1:PORT"); false for any later one.
  bool learn(std::string origin);
  // Nothing until learned.
  std::optional<std::string> get() const;

private:
  mutable std::mutex mutex_;
  std::optional<std::string> origin_;
};

} // namespace mx::shell
