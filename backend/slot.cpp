#include "backend/slot.h"

namespace mx::backend {

namespace {

// A hard stop: no request to shut down. Errors change nothing, since the wait
// below is what counts.
void kill_and_reap(platform::Process& process) {
  (void)process.terminate();
  (void)process.wait();
}

} // namespace

bool BackendSlot::put(platform::Process process) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    kill_and_reap(process);
    return false;
  }
  process_ = std::move(process);
  return true;
}

SlotStatus BackendSlot::has_exited() {
  std::lock_guard lock(mutex_);
  if (closed_)
    return {SlotStatus::Kind::Closed, {}};
  if (!process_)
    return {SlotStatus::Kind::Empty, {}};
  auto status = process_->try_wait();
  if (!status || !*status)
    return {SlotStatus::Kind::Running, {}};
  return {SlotStatus::Kind::Ended, **status};
}

void BackendSlot::kill_locked() {
  if (!process_)
    return;
  auto process = std::move(*process_);
  process_.reset();
  kill_and_reap(process);
}

void BackendSlot::kill_backend() {
  std::lock_guard lock(mutex_);
  kill_locked();
}

void BackendSlot::close_and_kill() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  kill_locked();
}

bool BackendSlot::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

} // namespace mx::backend
