#include "backend/failure_detail.h"

#include "platform/json.h"

namespace mx::backend {

namespace {

constexpr std::string_view kTracebackHead = "Traceback (most recent call last):";

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

bool indented(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Decodes one UTF-8 sequence of valid text (decode_utf8_lossy's output) at `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const int len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += static_cast<std::size_t>(len);
  return cp;
}

// Shown text: valid UTF-8, colour codes and bidirectional controls gone, other
// controls as spaces, blanks
// at both ends trimmed, at most kDetailCap characters.
std::string clean(std::string_view raw) {
  const std::string text = decode_utf8_lossy(raw);
  std::string out;
  std::size_t shown = 0;
  bool space = false; // a run of blanks waits until something follows it
  for (std::size_t i = 0; i < text.size();) {
    // CSI sequences: ESC [ parameters, then one final byte in @..~.
    if (text[i] == '\x1b') {
      ++i;
      if (i < text.size() && text[i] == '[') {
        ++i;
        while (i < text.size() && !(text[i] >= '@' && text[i] <= '~'))
          ++i;
        ++i;
      }
      continue;
    }
    const char32_t cp = next_code_point(text, i);
    // Bidirectional overrides and isolates would draw the rest of the window's
    // line reversed.
    if ((cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
      continue;
    if (cp <= 0x20 || (cp >= 0x7f && cp < 0xa0)) {
      space = !out.empty();
      continue;
    }
    if (shown + (space ? 2 : 1) > kDetailCap) {
      out += "…";
      break;
    }
    if (space)
      out += ' ', ++shown;
    space = false;
    append_utf8(out, cp);
    ++shown;
  }
  return out;
}

} // namespace

std::string last_meaningful_line(const std::vector<std::string>& tail) {
  // The last traceback: its first line that is neither blank nor indented
  // names the exception (chained ones each bring their own head).
  for (std::size_t i = tail.size(); i-- > 0;) {
    if (tail[i].rfind(kTracebackHead, 0) != 0)
      continue;
    for (std::size_t j = i + 1; j < tail.size(); ++j)
      if (!blank(tail[j]) && !indented(tail[j]))
        if (auto line = clean(tail[j]); !line.empty())
          return line;
    break; // cut short: what came last is all there is
  }
  for (std::size_t i = tail.size(); i-- > 0;)
    if (auto line = clean(tail[i]); !line.empty())
      return line;
  return {};
}

std::string failure_status_text(std::string_view failure, std::string_view last_line,
                                std::string_view log_label, std::string_view log_path) {
  std::string text(failure);
  if (!last_line.empty())
    text.append("\n").append(last_line);
  if (!log_path.empty())
    text.append("\n").append(log_label).append(log_path);
  return text;
}

} // namespace mx::backend
