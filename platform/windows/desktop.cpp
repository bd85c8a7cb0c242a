#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/windows/wide.h"

#include <shellapi.h>

namespace mx::platform {

Result<void> open_with_default_handler(const std::string& target) {
  const auto wide = win::widen(target);
  SetLastError(0);
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc > 32)
    return {};
  // ShellExecuteW's own codes below 32 mostly mirror the system's; prefer the last error.
  const DWORD err = GetLastError();
  return os_error(static_cast<int>(err != 0 ? err : static_cast<DWORD>(rc)));
}

Result<void> reveal_in_folder(const std::string& path) {
  wchar_t dir[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(dir, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH)
    return last_error();
  const std::wstring explorer = std::wstring(dir, n) + L"\\explorer.exe";
  // Explorer parses "/select," itself: the path follows the comma in quotes.
  std::wstring command_line = L"explorer.exe /select,\"" + win::widen(path) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(explorer.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return last_error();
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

} // namespace mx::platform
