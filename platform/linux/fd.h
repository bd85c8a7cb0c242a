// Owns one descriptor of the Linux layer's own: closed when the owner ends.
#pragma once

#include <unistd.h>

#include <utility>

namespace mx::platform::linux_os {

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Hands the descriptor on: the owner no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

} // namespace mx::platform::linux_os
