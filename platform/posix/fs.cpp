/*
 * Path helpers that work on the text alone, and file queries that ask the system afresh at each
 * call.
 */
#include "platform/fs.h"
#include "platform/error.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace mx::platform {

char path_separator() {
  return '/';
}

std::string join(std::string_view base, std::string_view component) {
  std::string out(base);
  out.push_back('/');
  out.append(component);
  return out;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives an empty string; a trailing slash
// counts, so "/a/" gives "/a".
std::string parent_path(std::string_view path) {
  const auto pos = path.find_last_of('/');
  if (pos == std::string_view::npos)
    return {};
  if (pos == 0)
    return "/";
  return std::string(path.substr(0, pos));
}

std::optional<std::string> executable_path() {
  std::string buf(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0)
      return std::nullopt;
    // readlink cuts a long path without an error, so a completely filled buffer may hold only a
    // part: 4096 bytes read into 4096 means another try with 8192.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> remove_folder_tree(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symlink to a folder is refused with ENOTDIR.
  if (::lstat(path.c_str(), &st) != 0)
    return last_error();
  if (!S_ISDIR(st.st_mode))
    return os_error(ENOTDIR);
  // remove_all on POSIX removes symlinks themselves and never descends into them.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec)
    return os_error(ec.value());
  return {};
}

} // namespace mx::platform
