/*
 * Opens a log for appending, writes whole buffers to it and moves one file over another. Failures
 * come back as the system's error in the Result.
 */
#include "platform/log_file.h"

#include "platform/error.h"
#include "platform/windows/wide.h"

namespace mx::platform {

Result<AppendFile> AppendFile::open(const std::string& path) {
  // Appending access only: every write lands at the end, also with other writers.
  HANDLE h = CreateFileW(win::widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return last_error();
  AppendFile file;
  file.file_ = Owned<close_handle>(reinterpret_cast<std::intptr_t>(h));
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size))
    file.initial_size_ = static_cast<std::uint64_t>(size.QuadPart);
  return file;
}

Result<void> AppendFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // One call writes at most 16 MiB, which fits a DWORD; a 40 MiB buffer goes out as 16, 16 and 8
    // when no write falls short.
    const DWORD want = bytes.size() > 0x1000000 ? 0x1000000 : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file_.native()), bytes.data(), want, &done, nullptr))
      return last_error();
    // Success without progress would repeat this loop forever, so it ends as an error.
    if (done == 0)
      return os_error(ERROR_WRITE_FAULT);
    bytes.remove_prefix(done);
  }
  return {};
}

Result<void> replace_file(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails.
  if (!MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return last_error();
  return {};
}

} // namespace mx::platform
