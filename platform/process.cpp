/*
 * Moves a child's handles between owners; closing stops and reaps a contained tree first, while an
 * ordinary child is left running.
 */
#include "platform/process.h"

#include <utility>

namespace mx::platform {

Process::Process(Process&& other) noexcept
    : native_(std::exchange(other.native_, Native{})),
      reaped_(std::exchange(other.reaped_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, Native{});
    // Moving from an optional would leave it engaged; the exchange empties it.
    reaped_ = std::exchange(other.reaped_, std::nullopt);
  }
  return *this;
}

Process::~Process() {
  close();
}

void Process::close() {
  if (native_.tree != -1) {
    // A contained tree never outlives its handles.
    (void)terminate();
    (void)wait();
  }
  close_handles();
  // With the handles reset, a second close() finds no tree to stop.
  native_ = Native{};
}

bool Process::valid() const {
  return native_.pid > 0;
}

long Process::id() const {
  return native_.pid;
}

long Process::tree_root() const {
  return native_.tree_id > 0 ? native_.tree_id : native_.pid;
}

} // namespace mx::platform
