/*
 * Keeps one backend process behind a mutex for the threads that start, query and stop it. launch
 * counts itself in spawning_, creates the process unlocked, then records it through put_locked,
 * which kills it instead once closed_ is set. The _locked methods expect the caller to hold
 * mutex_.
 */
#include "backend/slot.h"
#include "backend/slot_testing.h"

#include "platform/process_tree.h"

#include <atomic>

namespace mx::backend {

namespace {

std::atomic<void (*)()> launch_gap_hook{nullptr};

// A hard stop: no request to shut down. Errors change nothing, since the wait
// below is what counts.
void kill_and_reap(platform::Process& process) {
  (void)process.terminate();
  (void)process.wait();
}

} // namespace

void testing::set_launch_gap_hook(void (*hook)()) {
  launch_gap_hook = hook;
}

Result<Launched> BackendSlot::launch(const platform::LaunchPlan& plan) {
  {
    std::lock_guard lock(mutex_);
    if (closed_)
      return Launched::Closed;
    ++spawning_;
  }
  auto process = platform::spawn(plan);
  if (auto hook = launch_gap_hook.load())
    hook();
  std::lock_guard lock(mutex_);
  // Comes before the check for a failed spawn: otherwise the count would stay up and
  // close_and_kill would wait out its whole limit.
  --spawning_;
  // Told only once the outcome is settled, so a waiting close returns after the
  // new process has been stopped.
  struct Notify {
    // `notify` is declared after `lock` and so destroyed first: the waiter is woken with mutex_
    // still held and goes on only once it is released.
    std::condition_variable& cv;
    ~Notify() { cv.notify_all(); }
  } notify{spawn_done_};
  if (!process)
    return process.error();
  return put_locked(std::move(*process)) ? Launched::Recorded : Launched::Closed;
}

platform::ServerEnd BackendSlot::server_end_of(const platform::LoopbackConnection& connection) {
  std::lock_guard lock(mutex_);
  if (closed_ || !process_)
    return platform::ServerEnd::Foreign;
  // A failed query counts as still running, as in state().
  if (auto status = process_->try_wait(); status && *status)
    return platform::ServerEnd::Foreign;
  return platform::server_end_of(connection, platform::process_tree(process_->tree_root()));
}

bool BackendSlot::put_locked(platform::Process process) {
  if (closed_) {
    kill_and_reap(process);
    return false;
  }
  process_ = std::move(process);
  return true;
}

bool BackendSlot::put(platform::Process process) {
  std::lock_guard lock(mutex_);
  return put_locked(std::move(process));
}

SlotState BackendSlot::state() {
  std::lock_guard lock(mutex_);
  if (closed_)
    return {SlotState::Kind::Closed, {}};
  if (!process_)
    return {SlotState::Kind::Empty, {}};
  auto status = process_->try_wait();
  if (!status || !*status)
    return {SlotState::Kind::Running, {}};
  return {SlotState::Kind::Ended, **status};
}

void BackendSlot::kill_locked() {
  if (!process_)
    return;
  auto process = std::move(*process_);
  // Moving from the value leaves the optional engaged; without the reset, state() would query a
  // moved-from process.
  process_.reset();
  kill_and_reap(process);
}

void BackendSlot::kill_backend() {
  std::lock_guard lock(mutex_);
  kill_locked();
}

void BackendSlot::close_and_kill() {
  std::unique_lock lock(mutex_);
  // Set before the wait, which releases mutex_: a launch finishing meanwhile sees it and kills its
  // own process.
  closed_ = true;
  spawn_done_.wait_for(lock, kSpawnWaitOnClose, [this] { return spawning_ == 0; });
  kill_locked();
}

bool BackendSlot::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

} // namespace mx::backend
