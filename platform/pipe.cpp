/*
 * A moved-from pipe end holds -1; assignment closes the end held before taking the new one.
 */
#include "platform/pipe.h"

#include <utility>

namespace mx::platform {

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

} // namespace mx::platform
