/*
 * Reads and writes JSON text by hand, with strict UTF-8 checking underneath. Lossy decoding and
 * the validity check both walk their input with one sequence checker, which also says how many
 * bytes a bad sequence spans. Reading goes through a small cursor-based reader: the entry points
 * place it on the text, let it consume literals or skip values, and then look at where it stopped.
 * Writing repairs the input's UTF-8 first and escapes afterwards, so the escaping loop can work
 * byte by byte.
 */
#include "platform/json.h"

#include <cctype>

namespace mx {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence at the start of `s`, or 0. An ill-formed one
// is replaced as a whole maximal prefix, never swallowing the byte that breaks it.
std::size_t valid_sequence(std::string_view s, std::size_t& maximal_prefix) {
  // Reads s[0] unchecked, so callers must pass a non-empty view; both loops that call this test
  // for empty first.
  const auto b0 = static_cast<unsigned char>(s[0]);
  maximal_prefix = 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (b0 < 0x80)
    return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0)
      lo = 0xA0; // overlong
    if (b0 == 0xED)
      hi = 0x9F; // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0)
      lo = 0x90; // overlong
    if (b0 == 0xF4)
      hi = 0x8F; // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size())
      return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok)
      return 0;
    // Grows only after a byte is accepted. For E2 82 41 it reaches 2 before 41 fails, so the
    // caller replaces two bytes with one U+FFFD and reads 41 afresh as "A".
    maximal_prefix = i + 1;
  }
  return len;
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    std::size_t prefix = 1;
    const auto n = valid_sequence(s, prefix);
    if (n == 0)
      return false;
    s.remove_prefix(n);
  }
  return true;
}

// Just enough JSON to read string literals and skip any other value.
struct JsonReader {
  std::string_view s;
  // Next unread byte, never past s.size(). A failed read leaves it part way, so callers give up or
  // restore it themselves.
  std::size_t i = 0;

  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
      ++i;
  }
  bool eat(char c) {
    space();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool at_end() {
    space();
    return i == s.size();
  }

  // Takes exactly four digits in either case; fewer left, or a non-digit, refuses the escape.
  std::optional<char32_t> hex4() {
    if (i + 4 > s.size())
      return std::nullopt;
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(s[i++]);
      if (d < 0)
        return std::nullopt;
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  }
  static bool high_surrogate(char32_t u) { return u >= 0xd800 && u <= 0xdbff; }
  static bool low_surrogate(char32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

  // The escape after "\u": a code point, a pair of escapes, or an unpaired
  // surrogate (U+FFFD, not well-formed).
  bool unicode_escape(JsonString& out) {
    auto unit = hex4();
    if (!unit)
      return false;
    char32_t cp = *unit;
    // Only a high surrogate looks ahead. D83D followed by DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. If the second escape is no low surrogate, only the first becomes U+FFFD; if
    // its digits are malformed, the whole literal fails.
    if (high_surrogate(cp) && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
      const std::size_t back = i;
      i += 2;
      auto next = hex4();
      if (!next)
        return false;
      if (low_surrogate(*next))
        cp = 0x10000 + ((cp - 0xd800) << 10) + (*next - 0xdc00);
      else
        i = back; // read again as an escape of its own
    }
    if (high_surrogate(cp) || low_surrogate(cp)) {
      out.well_formed = false;
      cp = 0xfffd;
    }
    append_utf8(out.text, cp);
    return true;
  }

  // Skips white space before the opening quote, then decodes up to the closing one. Reaching the
  // end of the text first is a failure.
  std::optional<JsonString> string() {
    if (!eat('"'))
      return std::nullopt;
    JsonString out;
    bool raw_non_ascii = false;
    while (i < s.size()) {
      const char c = s[i++];
      if (c == '"') {
        // Checked once over the finished text, and only if a raw byte of 0x80 or more was copied:
        // escapes append well-formed UTF-8 by themselves.
        if (raw_non_ascii && !is_valid_utf8(out.text)) {
          out.text = decode_utf8_lossy(out.text);
          out.well_formed = false;
        }
        return out;
      }
      // JSON allows control characters in a string only as escapes.
      if (static_cast<unsigned char>(c) < 0x20)
        return std::nullopt;
      if (c != '\\') {
        raw_non_ascii |= static_cast<unsigned char>(c) >= 0x80;
        out.text.push_back(c);
        continue;
      }
      if (i >= s.size())
        return std::nullopt;
      // The escapes after a backslash and what each stands for; "\u" apart.
      static constexpr std::string_view kEscapes = "\"\\/bfnrt", kMeanings = "\"\\/\b\f\n\r\t";
      const char e = s[i++];
      // The two tables run in parallel: "n" is at index 5 in the first, and index 5 of the second
      // is a newline.
      if (const auto at = kEscapes.find(e); at != std::string_view::npos)
        out.text.push_back(kMeanings[at]);
      else if (e != 'u' || !unicode_escape(out))
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Skips any value; false on malformed input.
  bool skip_value(int depth = 0) {
    // Bounds the recursion, so deeply nested input is refused rather than exhausting the stack.
    if (depth > 64)
      return false;
    space();
    if (i >= s.size())
      return false;
    const char c = s[i];
    if (c == '"')
      return string().has_value();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i;
      // An empty container has to be caught here, because the loop below demands a value first and
      // again after each comma; that also refuses a trailing comma.
      if (eat(close))
        return true;
      do {
        if (c == '{' && (!string() || !eat(':')))
          return false;
        if (!skip_value(depth + 1))
          return false;
      } while (eat(','));
      return eat(close);
    }
    // A number, true, false or null: a run of their characters.
    const std::size_t start = i;
    // The cast matters: isalnum is undefined for negative char values.
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' ||
                            s[i] == '+' || s[i] == '.'))
      ++i;
    return i > start;
  }
};

} // namespace

// Each branch puts the top bits in the lead byte and six bits in each following one: U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // A starting size only: one bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t prefix = 1;
    const auto n = valid_sequence(bytes, prefix);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(prefix);
    }
  }
  return out;
}

void append_hex_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

std::string json_string_literal(std::string_view input) {
  const std::string text = decode_utf8_lossy(input);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // Unsigned, or where char is signed the bytes of non-ASCII text would be negative and pass the
    // control test below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        append_hex_byte(out, c);
      } else {
        out.push_back(ch);
      }
    }
  }
  out.push_back('"');
  return out;
}

std::optional<JsonString> read_json_string(std::string_view text, std::size_t& pos) {
  // Tested here because the reader would otherwise skip white space before the quote. `pos` moves
  // only on success.
  if (pos >= text.size() || text[pos] != '"')
    return std::nullopt;
  JsonReader r{text, pos};
  auto out = r.string();
  if (out)
    pos = r.i;
  return out;
}

std::optional<JsonString> parse_json_string(std::string_view json) {
  JsonReader r{json};
  auto out = r.string();
  if (!out || !r.at_end())
    return std::nullopt;
  return out;
}

std::optional<std::string> json_string_member(std::string_view json, std::string_view key) {
  JsonReader r{json};
  if (!r.eat('{'))
    return std::nullopt;
  std::optional<JsonString> found;
  if (!r.eat('}')) {
    do {
      auto name = r.string();
      if (!name || !r.eat(':'))
        return std::nullopt;
      r.space();
      // Compares the decoded name, so a key written with escapes matches too. Nested objects are
      // skipped whole, so only top-level members count, and a later string under the same key
      // replaces an earlier one.
      if (name->text == key && r.i < json.size() && json[r.i] == '"') {
        found = r.string();
        if (!found)
          return std::nullopt;
      } else if (!r.skip_value()) {
        return std::nullopt;
      }
    } while (r.eat(','));
    if (!r.eat('}'))
      return std::nullopt;
  }
  // Decided only after the whole text was read, so a match followed by malformed input still
  // yields nothing.
  if (!r.at_end() || !found || !found->well_formed)
    return std::nullopt;
  return std::move(found->text);
}

} // namespace mx
