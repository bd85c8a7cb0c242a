// A window that records what it is asked to do, safe to ask from any thread.
#pragma once

#include "shell/web_window.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace mx::test {

class RecordingWindow : public shell::WebWindow {
public:
  const std::string& label() const override { return label_; }
  Result<void> navigate(const std::string& url) override;
  // Recorded; the request counts as delivered.
  Result<void> show_status(const std::string& text) override;
  bool closed() const override { return closed_; }

  std::vector<std::string> navigations() const;
  std::vector<std::string> statuses() const;
  void refuse_navigation() { refuse_navigation_ = true; }
  // The user closes the window while the navigation is on its way.
  void close_on_navigation() { close_on_navigation_ = true; }

private:
  std::string label_ = "main";
  mutable std::mutex mutex_;
  std::vector<std::string> navigations_, statuses_;
  std::atomic<bool> refuse_navigation_{false};
  std::atomic<bool> close_on_navigation_{false};
  std::atomic<bool> closed_{false};
};

} // namespace mx::test
