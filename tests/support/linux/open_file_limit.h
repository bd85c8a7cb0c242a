// Running out of descriptors on purpose: a lower soft limit on open files for the
// life of one object.
#pragma once

#include <algorithm>
#include <sys/resource.h>

namespace mx::test {

// Lowers the soft limit on open files for one test.
class OpenFileLimit {
public:
  explicit OpenFileLimit(rlim_t soft) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~OpenFileLimit() {
    if (ok_)
      ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;
  bool ok() const { return ok_; }

private:
  rlimit saved_{};
  bool ok_ = false;
};

} // namespace mx::test
