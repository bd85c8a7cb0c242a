// A small URL parser after the WHATWG URL standard, enough to tell exactly which
// host and port a page comes from. No base URLs: relative input fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mx::app {

struct Url {
  std::string scheme;                  // lowercase, without the ':'
  std::string username;                // percent-encoded
  std::string password;                // percent-encoded
  std::optional<std::string> host;     // domain, dotted IPv4 or "[IPv6]"; absent: no authority
  std::optional<std::uint16_t> port;   // absent when not given or the scheme's default
  std::string path;                    // "/..." for special schemes; opaque text otherwise
  std::optional<std::string> query;    // without the '?'
  std::optional<std::string> fragment; // without the '#'

  bool special() const;
  std::string href() const;
};

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

// 80 for http, 443 for https, ...; nothing for schemes without one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL; nothing when the standard's parser would fail.
//
// Hosts of special schemes are canonicalised as the standard does: percent-decoded,
// lowercased, IPv4 in every form the standard reads ("2130706433", "0x7f.1",
// "0177.0.0.1", a trailing dot) serialised as dotted decimal, IPv6 compressed.
// Domain names keep a trailing dot ("localhost." is not "localhost").
// Of the Unicode mapping only full-width ASCII and the ideographic full stops are
// applied; any other non-ASCII host fails rather than be guessed at.
std::optional<Url> parse_url(std::string_view input);

// The host parser on its own, for `special` or opaque hosts.
std::optional<std::string> parse_host(std::string_view input, bool special);

} // namespace mx::app
