// Addresses as every layer reads them (the access policy, the window's
// navigation rules, page calls) and their origins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mx::platform {

struct Url {
  std::string scheme;                // lowercase, without the ':'
  std::optional<std::string> host;   // none: no "//" authority
  std::optional<std::uint16_t> port; // none: not given, or the scheme's default
};

// Reads an absolute address. Spellings the URL standard folds into the same host
// (case, escapes, IPv4 numbers in other forms, a trailing dot, '\' for '/', a
// default port) are folded so they decide as the address they mean; anything
// not printable ASCII, or a host or port the standard refuses, is refused. For
// http, https, ws, wss and ftp the host is a lowercase name, dotted-decimal IPv4
// or "[IPv6]"; for other schemes the authority as written (empty for
// "scheme:///path").
std::optional<Url> read_url(std::string_view text);

// Same scheme, host and port; an address without a host has no origin to share.
bool same_origin(const Url& a, const Url& b);

// "scheme://host[:port]" as a page's own origin reads (default port left out);
// empty when the address is unreadable or has no host.
std::string origin_of(std::string_view url);

} // namespace mx::platform
