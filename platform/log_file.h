// Files that only grow, for logs.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mx::platform {

// A file opened for appending, created when missing (readable by its owner
// only on POSIX). Other programs may read, append to or rename it meanwhile.
class AppendFile {
public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { close(); }

  static Result<AppendFile> open(const std::string& path);

  bool valid() const { return native_ != -1; }
  // Its size when opened.
  std::uint64_t initial_size() const { return initial_size_; }
  // Everything or an error; never a part silently.
  Result<void> write(std::string_view bytes);
  void close();

private:
  std::intptr_t native_ = -1; // descriptor / HANDLE
  std::uint64_t initial_size_ = 0;
};

// Renames `from` to `to`, replacing a file already at `to`.
Result<void> replace_file(const std::string& from, const std::string& to);

} // namespace mx::platform
