/*
 * Turns URL text into its parts in a normal form, so that different spellings of an address
 * compare alike, and writes the parts back as text. parse_url cleans the input, then takes off the
 * scheme, the fragment, the query and the authority, and leaves the path for last. The host goes
 * through parse_host, which chooses between IPv6, IPv4, domain and opaque forms, while parse_path
 * resolves dot segments. The helpers share no state. A failure travels up as an empty optional, so
 * a caller gets a complete Url or nothing.
 */
#include "app/url.h"

#include <array>
#include <cstdio>
#include <vector>

namespace mx::app {

namespace {

// Plain ASCII ranges: std::isalpha depends on the locale and is undefined for negative char
// values.
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns 0 to 15, or -1 for anything else. ipv4_number uses it for all three radixes by comparing
// the result with the radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// ---- percent-encoding -------------------------------------------------------

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets differ by URL part: Path extends Query and Userinfo extends Path, but Fragment has the
// backquote and lacks '#'. '%' belongs to none of them, so escapes already present in the input
// stay as they are and are not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e)
    return true;
  if (set == EncodeSet::C0)
    return false;
  const bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  if (set == EncodeSet::Fragment)
    return fragment;
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::Query)
    return query;
  if (set == EncodeSet::SpecialQuery)
    return query || c == '\'';
  const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path)
    return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '^' || c == '|';
}

std::string percent_encode(std::string_view in, EncodeSet set) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    // char may be signed; without the cast a byte such as 0xC3 could give a negative index into
    // digits. As unsigned it is written "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the text. A '%' without two hex digits is copied as it stands,
    // and parse_host then refuses it in a domain.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---- IPv4 -----------------------------------------------------------------

std::vector<std::string_view> split(std::string_view s, char sep) {
  // There is at least one part, even for empty input, so callers may use back(). "a." gives "a"
  // and an empty part. The parts are views into s and live no longer than its text.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Anything above 2^32 is out of range whatever its exact value; saturate there.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 33;

std::optional<std::uint64_t> ipv4_number(std::string_view in) {
  if (in.empty())
    return std::nullopt;
  int radix = 10;
  // "0x" or "0X" selects hexadecimal and another leading zero octal, so "010" is 8 and "08" is
  // refused. A lone "0" stays decimal, and "0x" without digits counts as 0.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : in) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix)
      return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    // Saturating at every digit keeps the next multiplication, by 16 at most, far below the 64-bit
    // limit however long the text is.
    if (value > kTooBig)
      value = kTooBig;
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  // One trailing dot is ignored, as in "127.0.0.1.".
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last)
      digits = digits && is_digit(c);
    if (digits)
      return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n)
      return std::nullopt;
    numbers.push_back(*n);
  }
  // Only the last number may cover more than one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255)
      return std::nullopt;
  // The last number fills the bytes the others leave. With three numbers the limit is 1 << 16, so
  // "1.2.70000" is refused; a single number may use all 32 bits.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit)
    return std::nullopt;
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24 & 255),
                static_cast<unsigned>(address >> 16 & 255),
                static_cast<unsigned>(address >> 8 & 255), static_cast<unsigned>(address & 255));
  return std::string(buf);
}

// ---- IPv6 -----------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  // piece is the next slot to fill; compress is the slot right after the "::", or -1 while none
  // has been seen.
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Keeps the writes to address in bounds: a ninth piece is refused before it is stored.
    if (piece == 8)
      return std::nullopt;
    // The first colon was consumed with the piece before it, so a colon here completes a "::".
    // Only one is allowed, since two would leave the lengths of the gaps open.
    if (at(p) == ':') {
      if (compress != -1)
        return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0)
        return std::nullopt;
      // The digits just read as hex were the first decimal number of an IPv4 tail, so go back and
      // read them again. The tail fills two pieces, hence the limit of 6 on the next line.
      p -= static_cast<size_t>(length);
      if (piece > 6)
        return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p))))
          return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          // A zero may not be followed by another digit, so "01" is refused here, unlike in
          // parse_ipv4. The check against 255 at every digit also rules out overflow.
          const int n = at(p) - '0';
          if (v4 == -1)
            v4 = n;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + n;
          if (v4 > 255)
            return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: for "1.2" it becomes 1 and then 1 * 0x100 + 2 = 0x102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4)
          ++piece;
      }
      if (seen != 4)
        return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused, while "1::" passes because another colon follows the
      // first.
      if (at(p) == -1)
        return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // The pieces after the "::" move to the end and zeros take their place. For "1::2" piece is 3
    // and compress is 2, so one swap moves the 2 from slot 2 to slot 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    // best_len starts at 1, so a single zero is never shortened, and the strict comparison keeps
    // the first of two equally long runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0)
      continue;
    ignore0 = false;
    if (best == i) {
      // After an earlier piece one colon has already been written, so a second completes the "::";
      // at the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[i]);
    out += buf;
    if (i != 7)
      out += ':';
  }
  out += ']';
  return out;
}

// ---- domains ----------------------------------------------------------------

bool forbidden_host_char(unsigned char c) {
  // In an opaque host these characters are refused rather than encoded, since they could be taken
  // for a delimiter of the URL.
  switch (c) {
  case 0x00:
  case '\t':
  case '\n':
  case '\r':
  case ' ':
  case '#':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '@':
  case '[':
  case '\\':
  case ']':
  case '^':
  case '|':
    return true;
  default:
    return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// Decodes one UTF-8 sequence at `i`; nothing for malformed input.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  // The caller must pass i inside the text; it moves on only after a success.
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra;
  char32_t cp;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    extra = 1;
    cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    extra = 2;
    cp = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + static_cast<size_t>(extra) >= s.size())
    return std::nullopt;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xc0) != 0x80)
      return std::nullopt;
    cp = (cp << 6) | (b & 0x3f);
  }
  // The smallest value for each sequence length, to refuse overlong forms: the bytes E0 80 AF
  // would decode to '/', which is below 0x800. Surrogate halves and values above 0x10FFFF are
  // refused too.
  const char32_t min[] = {0, 0x80, 0x800, 0x10000};
  if (cp < min[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return std::nullopt;
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

// The part of the standard's domain-to-ASCII mapping that can turn a host into
// ASCII letters, digits or dots we compare against. Anything else non-ASCII fails.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  size_t i = 0;
  while (i < domain.size()) {
    auto cp = next_code_point(domain, i);
    if (!cp)
      return std::nullopt;
    // The full-width digit U+FF11 becomes 0x31, the plain "1", so a host written that way is still
    // recognised as an IPv4 address later.
    char32_t c = *cp;
    if (c >= 0xff01 && c <= 0xff5e) // full-width ASCII
      c -= 0xfee0;
    else if (c == 0x3002 || c == 0xff0e || c == 0xff61) // ideographic full stops
      c = '.';
    if (c >= 0x80)
      return std::nullopt;
    out.push_back(to_lower(static_cast<char>(c)));
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

} // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws")
    return 80;
  if (s == "https" || s == "wss")
    return 443;
  if (s == "ftp")
    return 21;
  return std::nullopt;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  // An opening bracket commits the host to IPv6; if the closing one is not the last character, the
  // host is refused.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']')
      return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    // Opaque hosts are neither decoded nor lower-cased, so their spelling is kept apart from
    // encoded control and non-ASCII bytes.
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c)))
        return std::nullopt;
    return percent_encode(input, EncodeSet::C0);
  }
  // Decoding comes before the character check and the IPv4 test, so neither can be bypassed by
  // escapes: "%31" is already "1" there, and a decoded '/' is refused.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii)
    return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c)))
      return std::nullopt;
  // A host whose last label is a number must be a valid IPv4 address; it never falls back to being
  // a name.
  if (ends_in_a_number(*ascii))
    return parse_ipv4(*ascii);
  return ascii;
}

namespace {

// The escaped spellings count as dots as well, because percent_encode leaves "%2e" untouched.
bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}

bool double_dot(std::string_view s) {
  if (s == "..")
    return true;
  if (s.size() == 4 && (s.substr(0, 3) == "%2e" || s.substr(0, 3) == "%2E") && s[3] == '.')
    return true;
  if (s.size() == 4 && s[0] == '.' && (s.substr(1) == "%2e" || s.substr(1) == "%2E"))
    return true;
  return s.size() == 6 && (s.substr(0, 3) == "%2e" || s.substr(0, 3) == "%2E") &&
         (s.substr(3) == "%2e" || s.substr(3) == "%2E");
}

// A hierarchical path without its leading slash, split on '/' (and '\' when special).
std::string parse_path(std::string_view rest, bool special) {
  // Segments act as a stack: "a/../b" pushes "a", removes it and ends as "/b". Empty input gives
  // one empty segment and so the path "/".
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\'))
      ++end;
    const bool last = end >= rest.size();
    const std::string buffer = percent_encode(rest.substr(start, end - start), EncodeSet::Path);
    if (double_dot(buffer)) {
      // At the root there is nothing to remove, so extra ".." segments are dropped and cannot
      // climb higher.
      if (!segments.empty())
        segments.pop_back();
      // A final dot segment leaves a trailing slash: "a/b/.." becomes "/a/".
      if (last)
        segments.emplace_back();
    } else if (single_dot(buffer)) {
      if (last)
        segments.emplace_back();
    } else {
      segments.push_back(buffer);
    }
    if (last)
      break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

bool is_slash(char c, bool special) {
  return c == '/' || (special && c == '\\');
}

} // namespace

std::optional<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
    input.remove_suffix(1);
  // The views used from here on point into this copy, so it must stay unchanged until the parts
  // have been stored.
  std::string text;
  text.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r')
      text.push_back(c);
  std::string_view s = text;

  Url url;
  // There is no base URL to resolve against, so text without a scheme of its own is refused.
  if (s.empty() || !is_alpha(s[0]))
    return std::nullopt;
  size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':')
    return std::nullopt;
  // Lower-cased before special() and default_port are asked, as both compare with lower-case
  // names.
  for (char c : s.substr(0, colon))
    url.scheme.push_back(to_lower(c));
  std::string_view rest = s.substr(colon + 1);
  const bool special = url.special();

  // Query and fragment come off first: nothing before them can contain '#', and
  // '?' ends the authority and the path alike.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query =
        percent_encode(rest.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, q);
  }

  bool has_authority = false;
  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) {
      rest.remove_prefix(2);
      size_t end = 0;
      while (end < rest.size() && !is_slash(rest[end], true))
        ++end;
      const auto host_text = rest.substr(0, end);
      rest.remove_prefix(end);
      if (host_text.empty()) {
        url.host = "";
      } else {
        auto host = parse_host(host_text, true);
        if (!host)
          return std::nullopt;
        url.host = *host == "localhost" ? "" : *host;
      }
    } else {
      url.host = "";
    }
  } else if (special) {
    // The standard skips any run of slashes and backslashes before the authority.
    while (!rest.empty() && is_slash(rest.front(), true))
      rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end], special))
      ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      const auto userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      if (authority.empty())
        return std::nullopt;
      const auto c = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, c), EncodeSet::Userinfo);
      if (c != std::string_view::npos)
        url.password = percent_encode(userinfo.substr(c + 1), EncodeSet::Userinfo);
    }
    // The port starts at the first ':' outside brackets.
    size_t port_at = std::string_view::npos;
    // The colons inside "[::1]" belong to the address and must not start the port.
    bool in_brackets = false;
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[')
        in_brackets = true;
      else if (authority[i] == ']')
        in_brackets = false;
      else if (authority[i] == ':' && !in_brackets) {
        port_at = i;
        break;
      }
    }
    const auto host_text = authority.substr(0, port_at);
    if (special && host_text.empty())
      return std::nullopt;
    if (port_at != std::string_view::npos && host_text.empty())
      return std::nullopt;
    auto host = host_text.empty() ? std::optional<std::string>("") : parse_host(host_text, special);
    if (!host)
      return std::nullopt;
    url.host = std::move(host);
    if (port_at != std::string_view::npos) {
      const auto port_text = authority.substr(port_at + 1);
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c))
          return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked at every digit, so port cannot overflow however many digits follow.
        if (port > 65535)
          return std::nullopt;
      }
      if (!port_text.empty() && default_port(url.scheme) != port)
        url.port = static_cast<std::uint16_t>(port);
    }
  }

  if (special) {
    if (!rest.empty() && is_slash(rest.front(), true))
      rest.remove_prefix(1);
    url.path = parse_path(rest, true);
  } else if (!rest.empty() && rest.front() == '/') {
    url.path = parse_path(rest.substr(1), false);
  } else if (has_authority) {
    url.path.clear(); // "foo://host" has an empty path
  } else {
    url.path = percent_encode(rest, EncodeSet::C0); // opaque path: "mailto:a@b"
  }
  return url;
}

bool Url::special() const {
  return is_special_scheme(scheme);
}

std::string Url::href() const {
  std::string out = scheme + ":";
  // An unset host means there was no authority, as in "mailto:a@b"; an empty one still gets its
  // slashes.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty())
        out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port)
      out += ":" + std::to_string(*port);
  }
  out += path;
  if (query)
    out += "?" + *query;
  if (fragment)
    out += "#" + *fragment;
  return out;
}

} // namespace mx::app
