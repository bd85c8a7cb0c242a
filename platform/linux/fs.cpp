#include "platform/fs.h"
#include "platform/error.h"
#include "platform/linux/fd.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mx::platform {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using linux_os::Fd;

// A folder's identity, and the mount it lies on where the kernel tells (a bind
// mount of the same file system has the same device number).
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::optional<std::uint64_t> mount;

  bool same_mount(const DirId& other) const {
    return dev == other.dev && (!mount || !other.mount || *mount == *other.mount);
  }
};

std::optional<DirId> identify(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::nullopt;
  DirId id{st.st_dev, st.st_ino, std::nullopt};
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID))
    id.mount = sx.stx_mnt_id;
  return id;
}

// The first failure of a removal that keeps going after one. An entry gone
// already (another job removing the same tree) is none.
struct FirstError {
  int code = 0;
  void note(int errno_value) {
    if (errno_value != 0 && errno_value != ENOENT && code == 0)
      code = errno_value;
  }
};

struct Level {
  DirId id;
  std::vector<std::string> subdirs;
  size_t next = 0; // subdirs[next - 1] is the one being worked on
};

// Removes every entry of the folder `dir` that is not a folder itself and lists
// the folders in `level`. Links are removed, never followed. Keeps going after a
// failure so one attempt removes all it can; returns the first errno (0: none).
int empty_files(int dir, Level& level) {
  FirstError failure;
  // The listing gets its own descriptor: closedir closes it, `dir` stays open.
  const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listing < 0)
    return errno;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    const int code = errno;
    ::close(listing);
    return code;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(entries);
    if (!e) {
      failure.note(errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..")
      continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failure.note(errno);
        continue;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir)
      level.subdirs.emplace_back(name);
    else if (::unlinkat(dir, e->d_name, 0) != 0)
      failure.note(errno);
  }
  ::closedir(entries);
  return failure.code;
}

} // namespace

std::string join(std::string_view base, std::string_view component) {
  std::string out(base);
  out.push_back('/');
  out.append(component);
  return out;
}

std::string parent_path(std::string_view path) {
  const auto pos = path.find_last_of('/');
  if (pos == std::string_view::npos)
    return {};
  if (pos == 0)
    return "/";
  return std::string(path.substr(0, pos));
}

Result<std::string> executable_path() {
  // The kernel gives at most a page; a longer path is ENAMETOOLONG.
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0)
    return last_error();
  if (static_cast<std::size_t>(n) == sizeof buf)
    return os_error(ENAMETOOLONG);
  return std::string(buf, static_cast<std::size_t>(n));
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<bool> entry_exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return true;
  if (errno == ENOENT || errno == ENOTDIR)
    return false;
  return last_error();
}

bool folder_writable(const std::string& path) {
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

Result<void> remove_folder_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return last_error();
  if (!S_ISDIR(st.st_mode))
    return os_error(ENOTDIR);
  Fd fd(::open(path.c_str(), kDirFlags));
  if (!fd.valid())
    return last_error();
  const auto root = identify(fd.get());
  if (!root)
    return last_error();
  if (root->dev != st.st_dev || root->ino != st.st_ino)
    return os_error(ENOTDIR); // replaced between the two looks

  FirstError failure;
  // Depth-first without recursion, holding the descriptor of the current folder
  // only: a tree deeper than the open-file limit must still go. The way back up
  // is "..", checked against the identity noted on the way down.
  std::vector<Level> stack;
  stack.push_back(Level{*root, {}, 0});
  failure.note(empty_files(fd.get(), stack.back()));
  while (stack.size() > 1 || stack.back().next < stack.back().subdirs.size()) {
    Level& top = stack.back();
    if (top.next < top.subdirs.size()) {
      const std::string& name = top.subdirs[top.next++];
      Fd child(::openat(fd.get(), name.c_str(), kDirFlags));
      if (!child.valid()) {
        failure.note(errno);
        continue;
      }
      const auto id = identify(child.get());
      if (!id) {
        failure.note(errno);
        continue;
      }
      // Another file system inside the tree (a mount, a bind mount) is not ours.
      if (!root->same_mount(*id)) {
        failure.note(EXDEV);
        continue;
      }
      fd = std::move(child);
      stack.push_back(Level{*id, {}, 0});
      failure.note(empty_files(fd.get(), stack.back()));
      continue;
    }
    // Everything below `top` is done: back to its parent, then remove it.
    const DirId& above = stack[stack.size() - 2].id;
    Fd parent(::openat(fd.get(), "..", kDirFlags));
    if (!parent.valid())
      return last_error();
    const auto id = identify(parent.get());
    if (!id)
      return last_error();
    if (id->dev != above.dev || id->ino != above.ino)
      return Error{"a folder was moved out of the tree during its removal"};
    fd = std::move(parent);
    stack.pop_back();
    const Level& level = stack.back();
    if (::unlinkat(fd.get(), level.subdirs[level.next - 1].c_str(), AT_REMOVEDIR) != 0)
      failure.note(errno);
  }
  fd = Fd();
  if (::rmdir(path.c_str()) != 0)
    failure.note(errno);
  if (failure.code != 0)
    return os_error(failure.code);
  return {};
}

Result<void> make_folders(const std::string& path) {
  if (path.empty())
    return os_error(ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? Result<void>{} : os_error(ENOTDIR);
  const std::string parent = parent_path(path);
  if (!parent.empty() && parent != path) {
    if (auto made = make_folders(parent); !made)
      return made;
  }
  // Another process may have made it meanwhile: that is success too.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return last_error();
  return {};
}

Result<void> write_file_atomically(const std::string& path, std::string_view data) {
  // Unique per process and call, so two writers never share a temporary file.
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid())
    return last_error();
  auto failed = [&](int code) {
    ::unlink(temp.c_str());
    return os_error(code);
  };
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return failed(errno);
    done += static_cast<std::size_t>(n);
  }
  // On disk before the rename makes it visible: a crash leaves the old content.
  if (::fsync(fd.get()) != 0)
    return failed(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return failed(errno);
  return {};
}

Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  // Non-blocking: a FIFO put in the file's place must not hold the caller up.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid())
    return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return last_error();
  if (!S_ISREG(st.st_mode))
    return os_error(EINVAL);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return last_error();
    if (n == 0)
      return out;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes)
      return os_error(EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

} // namespace mx::platform
