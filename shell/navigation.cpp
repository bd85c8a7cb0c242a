#include "shell/navigation.h"

#include "policy/url.h"

#include <algorithm>

namespace mx::shell {

using policy::same_origin;

NavigationVerdict judge_navigation(std::string_view url, const NavigationRules& rules) {
  const auto read = policy::read_url(url);
  if (!read)
    return NavigationVerdict::Refuse;
  const bool own = std::any_of(rules.allowed_origins.begin(), rules.allowed_origins.end(),
                               [&](const std::string& origin) {
                                 const auto allowed = policy::read_url(origin);
                                 return allowed && same_origin(*allowed, *read);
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

} // namespace mx::shell
