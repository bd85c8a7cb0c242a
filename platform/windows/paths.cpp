/*
 * Builds per-user folder paths from the local application data folder, without creating anything.
 */
#include "platform/paths.h"

#include "platform/windows/wide.h"

#include <shlobj.h>

namespace mx::platform {

Result<std::string> profile_dir(std::string_view identifier) {
  if (identifier.empty())
    return Error{"no identifier names the profile"};
  PWSTR local = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  std::wstring base = SUCCEEDED(hr) && local ? local : L"";
  // Needed after a failure as well; a null pointer is accepted.
  CoTaskMemFree(local);
  if (base.empty())
    return Error{"the local application data folder is unknown"};
  return win::narrow(base) + "\\" + std::string(identifier);
}

Result<std::string> user_state_dir() {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, 32768);
  // On success n leaves out the terminator. For a value too long it is the size needed, so 32768
  // or more means that buf was not filled.
  if (n == 0 || n >= 32768)
    return Error{"LOCALAPPDATA is not set"};
  return win::narrow(std::wstring_view(buf, n));
}

Result<std::string> user_cache_dir() {
  return user_state_dir();
}

} // namespace mx::platform
