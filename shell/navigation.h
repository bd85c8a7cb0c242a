// Where a top-level navigation of the app's window goes: into the window only for
// the app's own origins; other sites to the desktop, the rest nowhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mx::shell {

enum class NavigationVerdict {
  Load,           // one of the app's own origins, or about:blank
  OpenInBrowser,  // http or https elsewhere: the default browser
  OpenWithSystem, // mailto: or tel:: the desktop's handler for the scheme
  Refuse,         // anything else: file:, data:, blob:, javascript:, about:, unknown schemes
};

struct NavigationRules {
  // Exact origins ("scheme://host[:port]") the window itself may show: the start
  // page's and, once it is known, the backend's.
  std::vector<std::string> allowed_origins;
};

NavigationVerdict judge_navigation(std::string_view url, const NavigationRules& rules);

} // namespace mx::shell
