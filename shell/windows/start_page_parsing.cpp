/*
 * Turns the embedded page's HTML into two plain strings and sorts navigation addresses, using
 * string searches rather than an HTML or URL parser. For the texts, the opening tag is located
 * first, the raw content up to its closing tag is cut out, and that content is then decoded and
 * blank-collapsed. Addresses take a separate path that shares only the prefix test. No state is
 * kept between calls.
 */
#include "shell/windows/start_page_parsing.h"

#include "platform/json.h"

#include <cstdint>
#include <utility>

namespace mx::shell::win {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only s is folded to lower case, and only for ASCII letters, so prefix must be given in lower
// case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size())
    return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    char c = s[k];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[k])
      return false;
  }
  return true;
}

// Text content of an element as HTML shows it: entities decoded, blanks collapsed.
std::string element_text(std::string_view raw) {
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      decoded.push_back(raw[i]);
      continue;
    }
    const auto semi = raw.find(';', i);
    // A semicolon more than 10 characters on belongs to later text, so the ampersand stays
    // literal. The limit also leaves at most 8 decimal or 7 hex digits, which cannot overflow the
    // 32-bit value below.
    if (semi == std::string_view::npos || semi - i > 10) {
      decoded.push_back('&');
      continue;
    }
    const auto name = raw.substr(i + 1, semi - i - 1);
    std::optional<std::uint32_t> cp;
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kNamed)
      if (name == entity)
        cp = c;
    if (!cp && name.size() > 1 && name[0] == '#') {
      std::uint32_t v = 0;
      bool ok = true;
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const int radix = hex ? 16 : 10;
      for (std::size_t k = hex ? 2 : 1; k < name.size() && ok; ++k) {
        const int d = hex_digit(name[k]);
        ok = d >= 0 && d < radix;
        if (ok)
          v = v * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(d);
      }
      // Zero, surrogates and values past the Unicode range have no valid UTF-8 form here; such a
      // reference stays in the text as written.
      if (ok && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
        cp = v;
    }
    if (!cp) {
      decoded.push_back('&');
      continue;
    }
    append_utf8(decoded, *cp);
    // Resuming after the semicolon decodes once only: "&amp;lt;" becomes "&lt;", not "<".
    i = semi;
  }
  std::string out;
  bool pending_blank = false;
  for (char c : decoded) {
    if (is_blank(c)) {
      // A blank is written only once a later character follows, so leading and trailing blanks
      // vanish: "  a \n b " gives "a b".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank)
      out.push_back(' ');
    pending_blank = false;
    out.push_back(c);
  }
  return out;
}

// The content between the end of the opening tag that starts at `tag_at` and `close`.
std::optional<std::string> content_after(std::string_view html, std::size_t tag_at,
                                         std::string_view close) {
  // Callers pass the result of find unchecked, so a missing tag arrives here as npos.
  if (tag_at == std::string_view::npos)
    return std::nullopt;
  const auto open_end = html.find('>', tag_at);
  if (open_end == std::string_view::npos)
    return std::nullopt;
  const auto end = html.find(close, open_end + 1);
  if (end == std::string_view::npos)
    return std::nullopt;
  const auto raw = html.substr(open_end + 1, end - open_end - 1);
  if (raw.find('<') != std::string_view::npos)
    return std::nullopt; // nested markup is not something this page has
  return element_text(raw);
}

} // namespace

std::optional<StartPageTexts> start_page_texts(std::string_view html) {
  auto heading = content_after(html, html.find("<h1"), "</h1>");
  // The element with id "status": back up to the start of its tag.
  std::optional<std::string> status;
  const auto id_at = html.find("id=\"status\"");
  if (id_at != std::string_view::npos) {
    const auto tag_at = html.rfind('<', id_at);
    if (tag_at != std::string_view::npos) {
      // The tag name runs to the first space or '>': for <p id="status"> it is "p", so the content
      // ends at "</p>".
      std::size_t name_end = tag_at + 1;
      while (name_end < html.size() && html[name_end] != ' ' && html[name_end] != '>')
        ++name_end;
      const std::string close =
          "</" + std::string(html.substr(tag_at + 1, name_end - tag_at - 1)) + ">";
      status = content_after(html, tag_at, close);
    }
  }
  if (!heading || !status)
    return std::nullopt;
  return StartPageTexts{std::move(*heading), std::move(*status)};
}

Result<AddressKind> classify_address(std::string_view url, std::string_view start_address) {
  if (starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://")) {
    const auto host_at = url.find("//") + 2;
    if (host_at >= url.size() || url[host_at] == '/')
      return Error{"no host in the address " + std::string(url)};
    // Bytes of 0x80 and above pass; the cast keeps them from counting as negative where char is
    // signed.
    for (char c : url)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
        return Error{"blank or control character in the address"};
    return AddressKind::External;
  }
  std::string_view start = start_address;
  while (!start.empty() && start.front() == '/')
    start.remove_prefix(1);
  std::string_view asked = url;
  if (!asked.empty() && asked.front() == '/')
    asked.remove_prefix(1);
  // An empty start address matches nothing; otherwise "" and "/" would both count as the start
  // page.
  if (!start.empty() && asked == start)
    return AddressKind::StartPage;
  return Error{"the built-in start page cannot show " + std::string(url)};
}

} // namespace mx::shell::win
