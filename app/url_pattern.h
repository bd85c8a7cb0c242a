// URL patterns in the WHATWG URL Pattern syntax, reduced to what the access policy
// and the opener need: per component, literal text and `*` wildcards (and `\`
// escapes). Named groups, regular expressions, `{}` groups and modifiers are
// refused when the pattern is made.
#pragma once

#include "app/url.h"
#include "platform/result.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace mx::app {

namespace detail {
struct GlobPart {
  bool wildcard = false;
  std::string literal;
};
using Glob = std::vector<GlobPart>;
} // namespace detail

class UrlPattern {
public:
  enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
  static constexpr int kComponents = 8;

  // Builds from a constructor string such as "http://127.0.0.1:*/*", with the
  // standard's rules for what an omitted component becomes: "*" in general, ""
  // for the port when a hostname is given, and "/" or "" for the pathname when a
  // search or hash follows the authority directly.
  static Result<UrlPattern> parse(std::string_view pattern);

  bool matches(const Url& url) const;
  // Parses `url` first; an unparsable URL matches nothing.
  bool matches(std::string_view url) const;

  // The component as pattern text ("*", "/*", "127.0.0.1"), for diagnostics and tests.
  std::string component(Component c) const;

private:
  std::array<detail::Glob, kComponents> globs_;
};

} // namespace mx::app
