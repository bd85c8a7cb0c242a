/*
 * Fetches the calling thread's last Win32 error code and turns a code into text from the system's
 * message table.
 */
#include "platform/error.h"
#include "platform/windows/wide.h"

namespace mx::platform {

int last_os_error() {
  return static_cast<int>(GetLastError());
}

std::string os_error_message(int code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr)
    return "Unknown error";
  // The view only borrows the system's buffer, so the trimmed text is copied into out before
  // LocalFree releases that memory.
  std::wstring_view msg(buf, n);
  // System messages end in CR LF (sometimes after a space).
  while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' '))
    msg.remove_suffix(1);
  std::string out = win::narrow(msg);
  LocalFree(buf);
  return out.empty() ? "Unknown error" : out;
}

} // namespace mx::platform
