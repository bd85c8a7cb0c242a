#include "platform/url.h"

#include "platform/json.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace mx::platform {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The schemes whose host is a domain or an address; they all have a default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

// One part of an IPv4 host in decimal, octal ("0" first) or hex ("0x" first).
// Anything past 2^32 is out of range whatever its value, so it saturates there.
std::optional<std::uint64_t> ipv4_part(std::string_view s) {
  if (s.empty())
    return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && lower(s[1]) == 'x') {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix)
      return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(d), 1ull << 33);
  }
  return value;
}

// The URL standard reads a host whose last label is a number as an IPv4 address.
bool ends_in_a_number(std::string_view host) {
  if (host.size() > 1 && host.back() == '.')
    host.remove_suffix(1);
  const auto last = host.substr(host.rfind('.') + 1);
  return (!last.empty() && last.find_first_not_of("0123456789") == last.npos) ||
         ipv4_part(last).has_value();
}

// Dotted decimal; nothing when the parts do not make an address.
std::optional<std::string> ipv4_address(std::string_view host) {
  if (host.back() == '.')
    host.remove_suffix(1);
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    const auto part = ipv4_part(host.substr(start, dot - start));
    if (!part || count == 4 || (count > 0 && parts[count - 1] > 255))
      return std::nullopt;
    parts[count++] = *part;
    if (dot == host.npos)
      break;
    start = dot + 1;
  }
  // The last part fills the bytes the others leave.
  if (parts[count - 1] >= 1ull << (8 * (5 - count)))
    return std::nullopt;
  std::uint64_t address = parts[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i)
    address += parts[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += std::to_string(address >> shift & 255) + (shift ? "." : "");
  return out;
}

// IPv6 text between the brackets, by the URL standard's rules: eight hex pieces,
// or fewer around one "::" (which stands for at least one), and an optional
// dotted IPv4 tail without leading zeros in place of the last two.
bool valid_ipv6(std::string_view s) {
  int pieces = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (s.substr(0, 1) == ":") {
    if (s.substr(0, 2) != "::")
      return false;
    i = 2;
    pieces = 1;
    compressed = true;
  }
  while (i < s.size()) {
    if (pieces == 8)
      return false;
    if (s[i] == ':') {
      if (compressed)
        return false;
      compressed = true;
      ++pieces;
      ++i;
      continue;
    }
    std::size_t n = 0;
    while (n < 4 && i + n < s.size() && hex_digit(s[i + n]) >= 0)
      ++n;
    if (i + n < s.size() && s[i + n] == '.') {
      if (n == 0 || pieces > 6)
        return false;
      for (int octets = 0; octets < 4; ++octets) {
        if (octets > 0 && (i == s.size() || s[i++] != '.'))
          return false;
        const std::size_t from = i;
        unsigned value = 0;
        while (i < s.size() && is_digit(s[i]) && value <= 255)
          value = value * 10 + static_cast<unsigned>(s[i++] - '0');
        if (i == from || value > 255 || (i - from > 1 && s[from] == '0'))
          return false;
      }
      return i == s.size() && (compressed || pieces == 6);
    }
    i += n;
    if (i < s.size() && (s[i] != ':' || ++i == s.size()))
      return false;
    ++pieces;
  }
  return compressed || pieces == 8;
}

bool forbidden_in_domain(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f ||
         std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

std::optional<std::string> read_host(std::string_view text) {
  if (text.front() == '[') {
    if (text.back() != ']' || !valid_ipv6(text.substr(1, text.size() - 2)))
      return std::nullopt;
    std::string out;
    for (char c : text)
      out += lower(c);
    return out;
  }
  std::string host;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      host += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      host += lower(text[i]);
    }
  }
  for (char c : host)
    if (static_cast<unsigned char>(c) >= 0x80 || forbidden_in_domain(c))
      return std::nullopt; // Unicode included: never guessed at
  return ends_in_a_number(host) ? ipv4_address(host) : host;
}

} // namespace

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host && b.host && *a.host == *b.host && a.port == b.port;
}

std::string origin_of(std::string_view text) {
  const auto url = read_url(text);
  if (!url || !url->host || url->host->empty())
    return {};
  // Appended piece by piece: GCC 12 warns falsely about chained string sums here.
  std::string origin = url->scheme;
  origin.append("://").append(*url->host);
  if (url->port)
    origin.append(":").append(std::to_string(*url->port));
  return origin;
}

std::optional<Url> read_url(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f)
      return std::nullopt; // the engine hands over printable ASCII
  const auto colon = text.find(':');
  if (colon == 0 || colon == text.npos || !(lower(text[0]) >= 'a' && lower(text[0]) <= 'z'))
    return std::nullopt;
  Url url;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
    url.scheme += lower(c);
  }
  std::string_view rest = text.substr(colon + 1);
  const auto default_port_ = default_port(url.scheme);

  if (!default_port_) {
    // Other schemes: only whether there is an authority, and what it says.
    if (rest.starts_with("//"))
      url.host = std::string(rest.substr(2, rest.find_first_of("/?#", 2) - 2));
    return url;
  }

  // Any run of slashes and backslashes leads to the authority.
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != authority.npos)
    authority.remove_prefix(at + 1); // credentials: any
  if (authority.empty())
    return std::nullopt;
  const auto port_at = authority.find(':', authority.front() == '[' ? authority.find(']') : 0);
  const auto host_text = authority.substr(0, port_at);
  if (host_text.empty())
    return std::nullopt;
  if (port_at != authority.npos) {
    const auto digits = authority.substr(port_at + 1);
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!is_digit(c) || (port = port * 10 + static_cast<std::uint32_t>(c - '0')) > 65535)
        return std::nullopt;
    }
    if (!digits.empty() && port != *default_port_)
      url.port = static_cast<std::uint16_t>(port);
  }
  url.host = read_host(host_text);
  if (!url.host)
    return std::nullopt;
  return url;
}

} // namespace mx::platform
