// UTF-8 to UTF-16 at the Win32 boundary.
#pragma once

#include <string>
#include <string_view>

namespace mx::shell::win {

std::wstring widen(std::string_view utf8);

} // namespace mx::shell::win
