// Owns one descriptor of the Linux layer's own: closed when the owner ends.
#pragma once

#include "platform/handle.h"

namespace mx::platform::linux_os {

class Fd : public Owned<close_handle> {
public:
  Fd() = default;
  explicit Fd(int fd) : Owned(fd) {}
  int get() const { return static_cast<int>(native()); }
  // Hands the descriptor on: the owner no longer closes it.
  int release() { return static_cast<int>(Owned::release()); }
  void reset() { close(); }
};

} // namespace mx::platform::linux_os
