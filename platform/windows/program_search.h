// How the PATH variable is read for the program search on Windows. Pure string
// work, so it is testable anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mx::platform::win {

inline bool is_path_separator(char c) {
  return c == '\\' || c == '/';
}

// True for a path that names the same place whatever the current drive and
// folder: "C:\x", "\\server\share\x", "\\?\C:\x". "x", ".", "C:x" and "\x" are
// not: they depend on the current folder or drive.
inline bool is_fully_qualified(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && is_path_separator(path[2])) {
    const char drive = static_cast<char>(path[0] | 0x20);
    return drive >= 'a' && drive <= 'z';
  }
  return path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
}

// The folders of a PATH value to search, in order. Quotes around an entry (or a
// part of it) are dropped; empty and relative entries are skipped, since they
// would search the current folder or one below it.
inline std::vector<std::string> path_search_dirs(std::string_view path_var) {
  std::vector<std::string> out;
  std::string cur;
  bool in_quotes = false;
  auto end_entry = [&] {
    if (is_fully_qualified(cur))
      out.push_back(cur);
    cur.clear();
  };
  for (char c : path_var) {
    if (c == '"')
      in_quotes = !in_quotes;
    else if (c == ';' && !in_quotes)
      end_entry();
    else
      cur.push_back(c);
  }
  end_entry();
  return out;
}

} // namespace mx::platform::win
