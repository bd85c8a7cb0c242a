// The small-file helpers the kept port relies on, on both systems.
#include "platform/fs.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mx::platform {
namespace {

// Counts the direct entries of `dir`, so a temporary file left beside the target raises the count.
// The bytes pass through a u8string so that the path is read as UTF-8 on both systems; a narrow
// string would be read in the code page on Windows.
std::size_t entries_in(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(
           std::filesystem::path(std::u8string(dir.begin(), dir.end()))))
    ++n;
  return n;
}

TEST(SmallFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const auto file = join(dir.path(), "state");
  ASSERT_TRUE(write_file_atomically(file, "first content\n"));
  // The second content is shorter on purpose: written over the old bytes without cutting the file,
  // it would leave "2\nrst content\n".
  ASSERT_TRUE(write_file_atomically(file, "2\n"));
  auto read = read_small_file(file, 64);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, "2\n");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(SmallFiles, ReadRefusesWhatIsNotASmallPlainFile) {
  test::TempDir dir;
  test::write_file(join(dir.path(), "exact"), std::string(64, 'x'));
  // The bound is inclusive: with a limit of 64, the file of 64 bytes is read and the one of 65 is
  // refused.
  test::write_file(join(dir.path(), "big"), std::string(65, 'x'));
  EXPECT_TRUE(read_small_file(join(dir.path(), "exact"), 64));
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"longer than the bound", join(dir.path(), "big")},
      {"missing", join(dir.path(), "missing")},
      {"a folder", dir.path()},
  };
  for (const auto& c : cases) {
    auto read = read_small_file(c.path, 64);
    EXPECT_FALSE(read) << c.name;
    // EXPECT_FALSE lets the loop go on, so the error is asked for only when there is one.
    if (!read) {
      EXPECT_FALSE(read.error().text.empty()) << c.name;
    }
  }
}

TEST(SmallFiles, WriteIntoAMissingFolderFails) {
  test::TempDir dir;
  EXPECT_FALSE(write_file_atomically(join(join(dir.path(), "missing"), "state"), "1\n"));
}

TEST(SmallFiles, MakeFoldersMakesParentsAndRefusesAFile) {
  test::TempDir dir;
  const auto nested = join(join(join(dir.path(), "a"), "b"), "c");
  ASSERT_TRUE(make_folders(nested));
  EXPECT_TRUE(*entry_exists(nested) && !is_file(nested));
  EXPECT_TRUE(make_folders(nested)); // already there
  test::write_file(join(dir.path(), "file"), "x");
  EXPECT_FALSE(make_folders(join(dir.path(), "file")));
  // Here the plain file stands where a parent folder is needed, not at the end of the path.
  EXPECT_FALSE(make_folders(join(join(dir.path(), "file"), "below")));
}

} // namespace
} // namespace mx::platform
