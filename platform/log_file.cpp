/*
 * Moving an AppendFile hands its handle over and leaves -1 behind, so that one object alone closes
 * it.
 */
#include "platform/log_file.h"

#include <utility>

namespace mx::platform {

AppendFile::AppendFile(AppendFile&& other) noexcept
    : native_(std::exchange(other.native_, -1)), initial_size_(other.initial_size_) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
    // The source keeps its size; only its handle is reset.
    initial_size_ = other.initial_size_;
  }
  return *this;
}

} // namespace mx::platform
