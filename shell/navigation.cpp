#include "shell/navigation.h"

#include "platform/url.h"

#include <algorithm>

namespace mx::shell {

NavigationVerdict judge_navigation(std::string_view url, const NavigationRules& rules) {
  const auto read = platform::read_url(url);
  if (!read)
    return NavigationVerdict::Refuse;
  const bool own = std::any_of(rules.allowed_origins.begin(), rules.allowed_origins.end(),
                               [&](const std::string& origin) {
                                 const auto allowed = platform::read_url(origin);
                                 return allowed && platform::same_origin(*allowed, *read);
                               });
  if (own)
    return NavigationVerdict::Load;
  const std::string& scheme = read->scheme;
  if (scheme == "http" || scheme == "https")
    return NavigationVerdict::OpenInBrowser;
  // A short list rather than "whatever the desktop has a handler for": a handler
  // registered by any program would otherwise be one click away from a page.
  if (scheme == "mailto" || scheme == "tel")
    return NavigationVerdict::OpenWithSystem;
  // The blank page is what an empty frame or a reset shows; no content comes with it.
  if (scheme == "about" && (url.substr(6) == "blank" || url.substr(6).starts_with("blank?") ||
                            url.substr(6).starts_with("blank#")))
    return NavigationVerdict::Load;
  return NavigationVerdict::Refuse;
}

namespace {

// Content a sub-frame may legitimately show but the window never does.
bool frame_content(std::string_view url) {
  const auto read = platform::read_url(url);
  return read && (read->scheme == "data" || read->scheme == "blob" || read->scheme == "about");
}

} // namespace

NavigationDecision NavigationGate::decide(const NavigationRequest& r,
                                          const NavigationRules& rules) {
  using D = NavigationDecision;
  const auto verdict = judge_navigation(r.url, rules);
  if (r.new_window) {
    // One window, and no pop-ups of the page's own accord: the app's own page
    // opens in it, the rest goes where a click on it would.
    if (!r.user_gesture || verdict == NavigationVerdict::Refuse)
      return D::Block;
    return verdict == NavigationVerdict::Load ? D::Allow : D::OpenOutside;
  }
  const auto now = now_();
  if (r.user_gesture) {
    gesture_url_ = r.url;
    gesture_at_ = now;
  } else if (r.redirect && !gesture_url_.empty()) {
    gesture_url_ = r.url; // a server's redirect keeps the click whose load it redirects
  }
  const bool gesture =
      !gesture_url_.empty() && now - gesture_at_ < kGestureLifetime && gesture_url_ == r.url;
  auto outside = [&] {
    gesture_url_.clear();
    return gesture && verdict != NavigationVerdict::Refuse ? D::OpenOutside : D::Block;
  };
  if (!r.top_frame) {
    switch (verdict) {
    case NavigationVerdict::Load:
    case NavigationVerdict::OpenInBrowser: // a frame's, or judged once the top frame loads it
      return D::Allow;
    case NavigationVerdict::OpenWithSystem: // loads in no frame
      return outside();
    case NavigationVerdict::Refuse:
      return frame_content(r.url) ? D::Allow : D::Block;
    }
  }
  // A click carries to its own load only; any other load of the window ends it.
  if (!gesture)
    gesture_url_.clear();
  return verdict == NavigationVerdict::Load ? D::Allow : outside();
}

} // namespace mx::shell
