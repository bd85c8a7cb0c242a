// The window as the backend's supervisor sees it: two requests and a state.
#pragma once

#include "platform/result.h"

#include <string>

namespace mx::shell {

// What any thread may ask of the window; carried out on the UI thread, not awaited.
class WebWindow {
public:
  virtual ~WebWindow() = default;
  virtual const std::string& label() const = 0;
  // Shows `url` and watches the load until it arrives.
  virtual Result<void> navigate(const std::string& url) = 0;
  // Replaces the start page's status line. The window keeps the latest text and
  // shows it whenever the start page is shown, also when it loads later.
  virtual Result<void> show_status(const std::string& text) = 0;
  // True once the user closed the window: it refuses every request from then on.
  virtual bool closed() const = 0;
};

} // namespace mx::shell
