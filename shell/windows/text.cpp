/*
 * Converts UTF-8 to UTF-16 in two calls, one to measure and one to fill.
 */
#include "shell/windows/text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace mx::shell::win {

std::wstring widen(std::string_view utf8) {
  // MultiByteToWideChar treats a zero length as an error, so empty input returns early.
  if (utf8.empty())
    return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

} // namespace mx::shell::win
