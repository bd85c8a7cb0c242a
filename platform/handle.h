// One OS handle owned alone: a descriptor on POSIX, a HANDLE or a SOCKET on
// Windows, -1 for none. Moved, never copied; closed when its owner ends.
#pragma once

#include <cstdint>
#include <utility>

namespace mx::platform {

// A descriptor or HANDLE; a socket (on Windows a SOCKET, closed its own way).
void close_handle(std::intptr_t native);
void close_socket(std::intptr_t native);

template <void (*Close)(std::intptr_t)> class Owned {
public:
  Owned() = default;
  explicit Owned(std::intptr_t native) : native_(native) {}
  Owned(Owned&& other) noexcept : native_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      close();
      native_ = other.release();
    }
    return *this;
  }
  ~Owned() { close(); }

  bool valid() const { return native_ != -1; }
  std::intptr_t native() const { return native_; }
  // Hands the handle on: the owner no longer closes it.
  std::intptr_t release() { return std::exchange(native_, -1); }
  void close() {
    if (native_ != -1)
      Close(release());
  }

private:
  std::intptr_t native_ = -1;
};

} // namespace mx::platform
