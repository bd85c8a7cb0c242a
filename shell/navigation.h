// Where a navigation of the app's window goes: into the window only for the
// app's own origins; other sites to the desktop after the user's click, the
// rest nowhere. Every engine reports its navigations here and decides nothing.
#pragma once

#include "shell/page_watch.h"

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

// A navigation as an engine sees it.
struct NavigationRequest {
  std::string url;
  // Known to be the top frame's. An engine that cannot tell when the navigation
  // begins reports it again, as the top frame's, once its load starts there.
  bool top_frame = false;
  bool new_window = false;   // window.open, target=_blank
  bool user_gesture = false; // follows the user's own click or key
  bool redirect = false;     // a server's redirect of a load under way
};

enum class NavigationDecision {
  Allow,       // let the engine go on (a new window's request: load it in this window)
  Block,       // stop it; the page before stays
  OpenOutside, // stop it: the address is the desktop's to open
};

// The click rule: a navigation the window does not load goes outside only when
// it follows the user's own click or key, through a server's redirects included.
// Sub-frames load what they load. UI thread only.
class NavigationGate {
public:
  static constexpr std::chrono::seconds kGestureLifetime{10};
  explicit NavigationGate(NowFn now) : now_(std::move(now)) {}
  NavigationDecision decide(const NavigationRequest& request, const NavigationRules& rules);

private:
  NowFn now_;
  std::string gesture_url_; // where the user's last click is on its way to
  Clock::time_point gesture_at_{};
};

} // namespace mx::shell
