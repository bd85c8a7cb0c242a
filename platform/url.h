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

// Reads an absolute address as the web engine hands it over. The engine gives
// the standard URL serialisation; spellings the URL standard folds into the
// same host (letter case, escapes in the host, IPv4 numbers in other forms, a
// trailing dot on an address, '\' for '/', a default port) are folded here the
// same way, so they decide as the address they mean. Anything that is not
// printable ASCII, and any host or port the standard would not accept, is
// refused: nothing is guessed at.
//
// For http, https, ws, wss and ftp the host is a lowercase name, a dotted-decimal
// IPv4 address or "[IPv6]" as written; for other schemes it is the authority as
// written (empty for "scheme:///path").
std::optional<Url> read_url(std::string_view text);

// Same scheme, host and port; an address without a host has no origin to share.
bool same_origin(const Url& a, const Url& b);

// "scheme://host[:port]" as a page's own origin reads (default port left out);
// empty when the address is unreadable or has no host.
std::string origin_of(std::string_view url);

} // namespace mx::platform
