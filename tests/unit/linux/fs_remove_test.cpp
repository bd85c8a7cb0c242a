// Folder-tree removal on Linux: trees deeper than the open-file limit, and other
// file systems mounted inside the tree.
#include "commands/commands_internal.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/linux/open_file_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace mx;
using namespace mx::test;
namespace fs = std::filesystem;

// `depth` nested folders below `top`, with a file at every level, made holding
// one descriptor at a time (the whole path is far past PATH_MAX).
bool make_deep_tree(const std::string& top, int depth) {
  // The descriptor in fd is the deepest folder made so far, and each call below resolves a single
  // name against it. No path longer than one component reaches the kernel this way.
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < depth; ++i) {
    const int file = ::openat(fd, "data", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0)
      break;
    ::close(file);
    const std::string name = "level-" + std::to_string(i);
    // A failed mkdirat or openat yields -1, which ends the loop through its condition. The parent
    // is closed in both cases, so only the new level stays open.
    const int next = ::mkdirat(fd, name.c_str(), 0700) == 0
                         ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    ::close(fd);
    fd = next;
  }
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

TEST(RemoveFolderTree, ATreeDeeperThanTheOpenFileLimitGoesAtTheFirstAttempt) {
  TempDir dir;
  const std::string target = dir / "cache/dramabox/webview";
  fs::create_directories(target);
  ASSERT_TRUE(make_deep_tree(target, 1500));

  std::vector<std::chrono::milliseconds> sleeps;
  {
    // The tree's 1500 levels outnumber the 1024 descriptors, so a removal that kept one open per
    // level would run out before the bottom.
    OpenFileLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    // The callback records each wait instead of sleeping. An empty list afterwards is what shows
    // that no second attempt was needed.
    EXPECT_TRUE(commands::clear_login_profile(target, [&](std::chrono::milliseconds ms) {
                  sleeps.push_back(ms);
                }).ok());
  }
  EXPECT_TRUE(sleeps.empty());
  // symlink_status does not follow links, so even a dangling link left at the target would count
  // as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_TRUE(fs::is_directory(dir / "cache/dramabox"));
}

// Runs `body` in a child process with a mount namespace of its own, so that
// every mount it makes vanishes with it. Returns what the body returned, or
// "skip: <reason>" when this system allows no such namespace.
std::string in_own_mount_namespace(const std::function<std::string()>& body) {
  int out[2];
  // The child has no other way to hand its text back, since its memory is a copy after fork.
  if (::pipe2(out, O_CLOEXEC) != 0)
    return "skip: pipe: " + std::string(std::strerror(errno));
  // Read before the fork because inside a new user namespace, until the maps are written, these
  // calls report the overflow id instead of the real one.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string text;
    // The kernel takes a map in one write, so a short write counts as failure. With uid 1000 the
    // line is "0 1000 1": id 0 inside stands for 1000 outside, for a range of one. An unprivileged
    // process must deny setgroups before it may write gid_map.
    auto write_map = [](const char* file, const std::string& line) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
      if (fd >= 0)
        ::close(fd);
      return ok;
    };
    // As root a mount namespace will do; otherwise a user namespace brings one.
    if (::unshare(CLONE_NEWNS) != 0 &&
        (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
         !write_map("/proc/self/setgroups", "deny") ||
         !write_map("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
         !write_map("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
      text = "skip: no mount namespace: " + std::string(std::strerror(errno));
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      text = "skip: private mounts: " + std::string(std::strerror(errno));
    else
      text = body();
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed a second time.
    const bool written = ::write(out[1], text.data(), text.size()) == ssize_t(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return "skip: fork: " + std::string(std::strerror(errno));
  }
  std::string text;
  char buf[512];
  // Reading ends at end of file, which comes only when no write end is left. That is why the
  // parent closes its own copy before this loop.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    text.append(buf, size_t(n));
  }
  ::close(out[0]);
  // The wait reaps the child. Its status is not looked at: a child that died before writing leaves
  // an empty text, which matches neither a skip nor the expected report.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(RemoveFolderTree, NeverCrossesIntoAnotherFileSystemInsideTheTree) {
  struct Case {
    const char* name;
    // Mounts at `mount_point` and returns what must survive, or "skip: ...".
    std::function<std::string(const std::string& outside, const std::string& mount_point)> mount;
  } cases[] = {
      {"bind mount of a folder outside the tree",
       [](const std::string& outside, const std::string& mount_point) -> std::string {
         // Both folders lie in the same temporary folder, so the two sides of this mount share a
         // device number. Comparing st_dev alone would not notice the crossing.
         if (::mount(outside.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0)
           return "skip: mount --bind: " + std::string(std::strerror(errno));
         return mount_point + "/sub/keep.txt";
       }},
      {"tmpfs",
       [](const std::string&, const std::string& mount_point) -> std::string {
         if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
           return "skip: mount tmpfs: " + std::string(std::strerror(errno));
         // A new tmpfs is empty, so the file to keep is written after mounting. It exists only in
         // the child's namespace and has to be checked there.
         write_file(mount_point + "/sub/keep.txt", "keep");
         return mount_point + "/sub/keep.txt";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string tree = dir / "tree";
    const std::string outside = dir / "outside";
    write_file(outside + "/sub/keep.txt", "keep");
    write_file(tree + "/top.txt", "gone");
    write_file(tree + "/inner/other/file.txt", "gone");
    fs::create_directories(tree + "/inner/mnt");

    // The body runs in the child, where a failed gtest check would never reach the parent. It
    // therefore puts its findings in a string, and the parent compares that.
    const std::string seen = in_own_mount_namespace([&]() -> std::string {
      const std::string keep = c.mount(outside, tree + "/inner/mnt");
      if (keep.rfind("skip: ", 0) == 0)
        return keep;
      auto removed = platform::remove_folder_tree(tree);
      auto yes_no = [](bool b) { return b ? "yes" : "no"; };
      return std::string("removed: ") + (removed ? "ok" : removed.error().text) +
             "\nkept inside the mount: " + yes_no(read_file(keep) == "keep") +
             "\nmount point: " + yes_no(fs::is_directory(tree + "/inner/mnt")) +
             "\nrest of the tree: " +
             yes_no(fs::exists(tree + "/top.txt") || fs::exists(tree + "/inner/other"));
    });
    if (seen.rfind("skip: ", 0) == 0)
      GTEST_SKIP() << seen;
    // EXDEV is 18 on Linux. Removal is expected to report this error and still delete everything
    // around the mount, leaving only the mount point and the folders above it.
    const std::string failed = std::string("removed: ") + std::strerror(EXDEV) + " (os error 18)";
    EXPECT_EQ(seen, failed + "\nkept inside the mount: yes"
                             "\nmount point: yes"
                             "\nrest of the tree: no");
    // And from outside the child, where the bind mount never was.
    EXPECT_EQ(read_file(outside + "/sub/keep.txt"), "keep");
  }
}

} // namespace
