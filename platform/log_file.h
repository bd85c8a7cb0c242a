// Files that only grow, for logs.
#pragma once

#include "platform/handle.h"
#include "platform/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mx::platform {

// A file opened for appending, created when missing (readable by its owner
// only on POSIX). Other programs may read, append to or rename it meanwhile.
class AppendFile {
public:
  static Result<AppendFile> open(const std::string& path);

  bool valid() const { return file_.valid(); }
  // Its size when opened.
  std::uint64_t initial_size() const { return initial_size_; }
  // Everything or an error; never a part silently.
  Result<void> write(std::string_view bytes);
  void close() { file_.close(); }

private:
  Owned<close_handle> file_;
  std::uint64_t initial_size_ = 0;
};

// Renames `from` to `to`, replacing a file already at `to`.
Result<void> replace_file(const std::string& from, const std::string& to);

} // namespace mx::platform
