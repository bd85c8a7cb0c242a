// Discovery through symbolic links (which the Windows build's file system layer
// cannot create).
#include "backend/discovery.h"
#include "tests/support/files.h"

#include <filesystem>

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

} // namespace
} // namespace mx::backend
