// Discovery through symbolic links (which the Windows build's file system layer
// cannot create), and the launcher's own folder from where it lies.
#include "app/identity.h"
#include "backend/discovery.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/files.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

namespace mx::backend {
namespace {

using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

TEST(DiscoveryLinks, CandidateLinksAreFollowed) {
  TempDir dir;
  const auto c2 = dir / "runtime/python/bin/python3";
  const auto c4 = dir / "server/.venv/bin/python3";
  write_file(dir / "real/python3", "x");
  fs::create_directories(dir / "runtime/python/bin");
  fs::create_directories(dir / "server/.venv/bin");

  fs::create_symlink(dir / "missing/python3", c2); // dangling
  fs::create_symlink(dir / "real/python3", c4);
  EXPECT_EQ(find_python(dir.path()), c4) << "dangling link skipped, link to a file found";

  fs::remove(c2);
  fs::create_directory_symlink(dir / "real", c2); // link to a folder
  EXPECT_EQ(find_python(dir.path()), c4);

  fs::remove(c2);
  fs::create_symlink("../../../real/python3", c2); // relative target
  EXPECT_EQ(find_python(dir.path()), c2);
}

TEST(DiscoveryLinks, LinkedFoldersOnTheWayAreFollowed) {
  TempDir dir;
  write_file(dir / "elsewhere/.venv/bin/python3", "x");
  fs::create_directory_symlink(dir / "elsewhere", dir / "server");
  EXPECT_EQ(find_python(dir.path()), dir / "server/.venv/bin/python3");
}

TEST(DiscoveryLinks, EntryFileMayBeALink) {
  TempDir dir;
  write_file(dir / "build/index.html", "<!doctype html>");
  fs::create_directories(dir / "dist/ui");
  fs::create_symlink(dir / "build/index.html", dir / "dist/ui/index.html");
  EXPECT_TRUE(web_ui_built(web_ui_dir(dir.path())));
  fs::remove(dir / "build/index.html");
  EXPECT_FALSE(web_ui_built(web_ui_dir(dir.path())));
}

// A copy of app_dir_report in `depth` nested folders of 200-byte names below
// `root`, run from `start`: what it reported.
std::string report_from(const std::string& root, int depth, const std::string& start) {
  // The copy's path may be too long for any system call: its folders are made one
  // below the other, and it is run through this process's descriptor of its
  // folder (a path of /proc, short).
  const std::string name(200, '0');
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && dir >= 0; ++i) {
    const int next = ::mkdirat(dir, name.c_str(), 0755) == 0
                         ? ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    ::close(dir);
    dir = next;
  }
  if (dir < 0)
    return "cannot make the folders";
  const std::string program = test::read_file(MX_APP_DIR_REPORT);
  const int copy = ::openat(dir, "app_dir_report", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  const bool copied =
      copy >= 0 && ::write(copy, program.data(), program.size()) == ssize_t(program.size());
  if (copy >= 0)
    ::close(copy);
  platform::LaunchPlan plan;
  plan.program =
      "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(dir) + "/app_dir_report";
  plan.args = {root + "/report.txt"};
  plan.cwd = start;
  auto child = platform::spawn(plan);
  const auto status = child ? child->wait() : Result<platform::ExitStatus>(child.error());
  ::close(dir);
  (void)platform::remove_folder_tree(root + "/" +
                                     name); // deeper than the test folder's removal goes
  if (!copied)
    return "cannot copy the program";
  if (!status || status->value != 0)
    return "the program failed";
  return test::read_file(root + "/report.txt");
}

// Only the folder the program lies in counts; when the system cannot tell it,
// the lookup fails instead of naming the folder it was started from, whose
// backend and login data are someone else's.
TEST(AppDir, TheProgramsOwnFolderOrAFailure) {
  TempDir start;
  // A folder that looks like an application folder, to start from.
  write_file(start / "dist/ui/index.html", "<!doctype html>");
  write_file(start / "cache/dramabox/webview/Cookies", "session");
  const struct {
    const char* name;
    int depth;
    bool found;
  } cases[] = {
      {"a short path", 1, true},
      // Past a page (4096 bytes): /proc/self/exe cannot be read back.
      {"a path longer than PATH_MAX", 25, false},
  };
  for (const auto& c : cases) {
    TempDir root;
    const auto expected = c.found ? "folder\t" + root.path() + "/" + std::string(200, '0') + "\n"
                                  : "failure\t" + app::backend_texts().app_dir_unknown +
                                        platform::os_error(ENAMETOOLONG).text + "\n";
    EXPECT_EQ(report_from(root.path(), c.depth, start.path()), expected) << c.name;
  }
  EXPECT_EQ(test::read_file(start / "cache/dramabox/webview/Cookies"), "session");
}

} // namespace
} // namespace mx::backend
