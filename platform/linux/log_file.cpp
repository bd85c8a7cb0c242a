#include "platform/log_file.h"

#include "platform/error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mx::platform {

Result<AppendFile> AppendFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return last_error();
  AppendFile file;
  file.native_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) == 0)
    file.initial_size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

Result<void> AppendFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void AppendFile::close() {
  if (native_ != -1)
    ::close(static_cast<int>(native_));
  native_ = -1;
}

Result<void> create_folders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/')
      continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return last_error();
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return last_error();
  if (!S_ISDIR(st.st_mode))
    return os_error(ENOTDIR);
  return {};
}

Result<void> replace_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return last_error();
  return {};
}

Result<std::string> user_state_dir() {
  // A relative value is invalid and ignored, as the base-directory rules say.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return std::string(state);
  const char* home = std::getenv("HOME");
  std::string base = home && home[0] == '/' ? home : "";
  if (base.empty())
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
      base = pw->pw_dir;
  if (base.empty())
    return Error{"neither XDG_STATE_HOME nor HOME is set"};
  return base + "/.local/state";
}

} // namespace mx::platform
