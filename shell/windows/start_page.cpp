/*
 * Handles the text side of the built-in start page: JSON string literals, one fixed script call,
 * two texts in the page's HTML, and addresses. The literal and script entry points share one JSON
 * reader, which advances an index owned by the caller so that the caller can check what follows.
 * The HTML path finds a tag, cuts out its content, then decodes entities and collapses blanks.
 * JSON escapes and HTML entities both go through the same UTF-8 encoder. Bad input comes back as
 * an Error or an empty optional.
 */
#include "shell/windows/start_page.h"

#include <cstdint>

namespace mx::shell::win {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skip_blanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_blank(s[i]))
    ++i;
}

// The size of cp picks one to four bytes: the lead byte holds the top bits, each later byte six
// more, so U+00E9 gives 0xC3 0xA9. Callers must rule out surrogates and values above 0x10FFFF
// beforehand.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Moves no index, so the caller can look ahead at a second escape and still leave it unread.
std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size())
    return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}

// Reads a JSON string literal starting at s[i] == '"'; leaves i after the closing quote.
Result<std::string> read_json_string(std::string_view s, std::size_t& i) {
  if (i >= s.size() || s[i] != '"')
    return Error{"expected a JSON string"};
  ++i;
  std::string out;
  while (i < s.size()) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fail the control
    // character test.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      ++i;
      return out;
    }
    if (c < 0x20)
      return Error{"control character inside a JSON string"};
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A backslash at the very end leaves the loop and is reported as an unterminated string.
    if (++i >= s.size())
      break;
    const char e = s[i++];
    switch (e) {
    case '"':
      out.push_back('"');
      break;
    case '\\':
      out.push_back('\\');
      break;
    case '/':
      out.push_back('/');
      break;
    case 'b':
      out.push_back('\b');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'u': {
      auto unit = hex4(s, i);
      if (!unit)
        return Error{"bad \\u escape in a JSON string"};
      i += 4;
      std::uint32_t cp = *unit;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A high surrogate pairs with a following \uDC00..\uDFFF escape.
        std::optional<std::uint32_t> low;
        if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u')
          low = hex4(s, i + 2);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          // Each half carries ten bits: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200
          // = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        } else {
          // i stays in front of whatever follows, which is then read on its own: D83D followed by
          // 0041 gives U+FFFD and A.
          cp = 0xFFFD; // a lone surrogate shows as the replacement character
        }
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      append_utf8(out, cp);
      break;
    }
    default:
      return Error{"bad escape in a JSON string"};
    }
  }
  return Error{"unterminated JSON string"};
}

// Only s is folded, and only its ASCII letters, so prefix must be passed in lower case.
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
    // At most nine characters remain for the name, so a stray & does not pair with a distant
    // semicolon and v cannot overflow: seven hex digits need 28 bits.
    if (semi == std::string_view::npos || semi - i > 10) {
      decoded.push_back('&');
      continue;
    }
    const auto name = raw.substr(i + 1, semi - i - 1);
    std::optional<std::uint32_t> cp;
    if (name == "amp")
      cp = '&';
    else if (name == "lt")
      cp = '<';
    else if (name == "gt")
      cp = '>';
    else if (name == "quot")
      cp = '"';
    else if (name == "#39" || name == "apos")
      cp = '\'';
    else if (name.size() > 1 && name[0] == '#') {
      std::uint32_t v = 0;
      bool ok = true;
      const bool hex = name[1] == 'x' || name[1] == 'X';
      for (std::size_t k = hex ? 2 : 1; k < name.size() && ok; ++k) {
        const char c = name[k];
        if (c >= '0' && c <= '9')
          v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
          v = v * 16 + static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
          v = v * 16 + static_cast<std::uint32_t>(c - 'A' + 10);
        else
          ok = false;
      }
      // Zero, surrogates and values past 0x10FFFF leave cp unset, so the reference stays as
      // written. A reference without digits ends here too, with v still 0.
      if (ok && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
        cp = v;
    }
    if (!cp) {
      decoded.push_back('&');
      continue;
    }
    append_utf8(decoded, *cp);
    // Resuming after the semicolon keeps decoded text from being decoded again: &amp;lt; ends up
    // as &lt;.
    i = semi;
  }
  std::string out;
  bool pending_blank = false;
  for (char c : decoded) {
    if (is_blank(c)) {
      // A blank is only noted here and written before the next visible character, which drops
      // leading and trailing ones.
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

// The literal must stand alone: a blank before the opening quote fails in the reader, one after
// the closing quote fails the length test.
Result<std::string> decode_json_string(std::string_view literal) {
  std::size_t i = 0;
  auto text = read_json_string(literal, i);
  if (text && i != literal.size())
    return Error{"text after the JSON string"};
  return text;
}

// One index walks through the callee, the parenthesis, the string, the closing parenthesis and at
// most one semicolon, with blanks allowed in between. The end of the script must follow, so a
// second statement gets the whole script refused.
Result<std::string> parse_status_script(std::string_view script) {
  static constexpr std::string_view kRefused =
      "the built-in start page runs only window.setStatus(<JSON string>)";
  constexpr std::string_view kCallee = "window.setStatus";
  std::size_t i = 0;
  skip_blanks(script, i);
  if (script.substr(i, kCallee.size()) != kCallee)
    return Error{std::string(kRefused)};
  i += kCallee.size();
  skip_blanks(script, i);
  if (i >= script.size() || script[i] != '(')
    return Error{std::string(kRefused)};
  ++i;
  skip_blanks(script, i);
  auto text = read_json_string(script, i);
  if (!text)
    return Error{std::string(kRefused) + ": " + text.error().text};
  skip_blanks(script, i);
  if (i >= script.size() || script[i] != ')')
    return Error{std::string(kRefused)};
  ++i;
  skip_blanks(script, i);
  if (i < script.size() && script[i] == ';')
    ++i;
  skip_blanks(script, i);
  if (i != script.size())
    return Error{std::string(kRefused)};
  return text;
}

// Both elements must be found, but one that is present and empty still counts and yields an empty
// string.
std::optional<StartPageTexts> start_page_texts(std::string_view html) {
  auto heading = content_after(html, html.find("<h1"), "</h1>");
  // The element with id "status": back up to the start of its tag.
  std::optional<std::string> status;
  const auto id_at = html.find("id=\"status\"");
  if (id_at != std::string_view::npos) {
    const auto tag_at = html.rfind('<', id_at);
    if (tag_at != std::string_view::npos) {
      std::size_t name_end = tag_at + 1;
      // The tag name ends at the first space or '>' and is reused to build the end tag, so the
      // status element may be a p or a div.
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
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as blanks.
    for (char c : url)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
        return Error{"blank or control character in the address"};
    return AddressKind::External;
  }
  std::string_view start = start_address;
  while (!start.empty() && start.front() == '/')
    start.remove_prefix(1);
  std::string_view asked = url;
  // Only one slash is dropped here, unlike above: with index.html configured, /index.html matches
  // and //index.html does not.
  if (!asked.empty() && asked.front() == '/')
    asked.remove_prefix(1);
  if (!start.empty() && asked == start)
    return AddressKind::StartPage;
  return Error{"the built-in start page cannot show " + std::string(url)};
}

} // namespace mx::shell::win
