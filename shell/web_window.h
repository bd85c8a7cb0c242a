// The window as the backend's supervisor sees it: three requests and a state.
#pragma once

#include "platform/result.h"

#include <string>

namespace mx::shell {

// What any thread may ask of a window; carried out on the UI thread, not awaited.
class WebWindow {
public:
  virtual ~WebWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> eval(const std::string& script) = 0;
  // True once the user closed the window: it refuses every request from then on.
  virtual bool closed() const = 0;
};

} // namespace mx::shell
