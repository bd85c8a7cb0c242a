// The Windows command line for a child: the program in double quotes, then each
// argument quoted so that CommandLineToArgvW and the C runtime give it back
// unchanged. Pure string work, so it is testable anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mx::platform::win {

inline void append_quoted_argument(std::string& out, std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (quote)
    out.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // A quote is escaped, and so is every backslash right before it.
      if (c == '"')
        out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    // Backslashes before the closing quote would otherwise escape it.
    out.append(backslashes, '\\');
    out.push_back('"');
  }
}

// The program is always quoted and taken literally: the parser does not treat
// backslashes in the first token specially, and a path cannot hold a quote.
inline std::string build_command_line(std::string_view program,
                                      const std::vector<std::string>& args) {
  std::string out;
  out.push_back('"');
  out.append(program);
  out.push_back('"');
  for (const auto& a : args) {
    out.push_back(' ');
    append_quoted_argument(out, a);
  }
  return out;
}

} // namespace mx::platform::win
