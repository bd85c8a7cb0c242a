/*
 * Keeps each URL and status text under a mutex and hands out copies, so a test can look while
 * other threads still call. A navigation is recorded even when it then fails.
 */
#include "tests/support/recording_window.h"

namespace mx::test {

Result<void> RecordingWindow::navigate(const std::string& url) {
  std::lock_guard lock(mutex_);
  navigations_.push_back(url);
  // Closing wins when both failures are set.
  if (close_on_navigation_) {
    closed_ = true;
    return Error{"the window main is closed"};
  }
  if (refuse_navigation_)
    return Error{"navigation refused by the shell"};
  return {};
}

Result<void> RecordingWindow::show_status(const std::string& text) {
  std::lock_guard lock(mutex_);
  statuses_.push_back(text);
  return {};
}

std::vector<std::string> RecordingWindow::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

std::vector<std::string> RecordingWindow::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

} // namespace mx::test
