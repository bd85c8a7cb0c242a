#include "platform/log_file.h"

#include "platform/error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mx::platform {

Result<AppendFile> AppendFile::open(const std::string& path) {
  // Non-blocking: a FIFO put there must not hold the start up (only a file
  // found to be regular is kept, and there the flag changes nothing).
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0)
    return last_error();
  AppendFile file;
  file.file_ = Owned<close_handle>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return last_error();
  if (!S_ISREG(st.st_mode))
    return Error{"not a regular file"};
  file.initial_size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

Result<void> AppendFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(file_.native()), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> replace_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return last_error();
  return {};
}

} // namespace mx::platform
