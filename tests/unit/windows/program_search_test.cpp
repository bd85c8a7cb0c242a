// Which PATH entries the program search looks in: only fully qualified ones.
#include "platform/windows/program_search.h"
#include "tests/support/windows/stand_ins.h"

#include <gtest/gtest.h>

namespace {

using namespace mx;
using namespace mx::test;
using platform::win::path_search_dirs;

TEST(WindowsPathSearchDirs, OnlyFullyQualifiedEntriesInOrder) {
  struct Case {
    const char* path;
    std::vector<std::string> dirs;
  } cases[] = {
      {"", {}},
      {"C:\\bin;D:/tools", {"C:\\bin", "D:/tools"}},
      {"\"C:\\Program Files\\x\";C:\\a\"b;c\"d", {"C:\\Program Files\\x", "C:\\ab;cd"}},
      {"\\\\server\\share\\bin;\\\\?\\C:\\long", {"\\\\server\\share\\bin", "\\\\?\\C:\\long"}},
      // The current folder, or a place relative to it or to the current drive.
      {".;;..;bin;.\\bin;C:bin;C:;\\bin;/bin;\"\";\".\"", {}},
      {".;C:\\bin;bin;;D:\\tools;", {"C:\\bin", "D:\\tools"}},
      {"1:\\x;:\\x;C:\\", {"C:\\"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_search_dirs(c.path), c.dirs) << c.path;
}

// The driver spawns a bare "python" from a working folder that holds one, with
// PATH naming that folder in relative ways only, then once more by full path.
TEST(WindowsPathSearchDirs, RelativeEntriesNeverFindAProgramInTheWorkingFolder) {
  TempDir dir;
  const std::string cwd = dir / "cwd";
  make_dirs(cwd + "\\sub");
  copy_file(child_exe(), cwd + "\\python.exe");
  copy_file(child_exe(), cwd + "\\sub\\python.exe");
  const std::string drive = cwd.substr(0, 2);
  const std::string relative = ".;sub;.\\sub;..\\cwd;\"sub\";" + drive + "sub;" + cwd.substr(2);

  auto run = [&](const std::string& path) {
    DeleteFileW(w(dir / "driver.txt").c_str());
    platform::LaunchPlan plan;
    plan.program = driver_exe();
    plan.args = {"spawn", "python"};
    plan.cwd = cwd;
    plan.env = {{"PATH", path},
                {"MX_DRIVER_REPORT", dir / "driver.txt"},
                {"MX_CHILD_REPORT", dir / "report.bin"}};
    EXPECT_EQ(run_to_end(plan), 0u);
    return read_file(dir / "driver.txt");
  };
  EXPECT_EQ(run(relative), "error program not found");
  EXPECT_EQ(run(relative + ";" + cwd + "\\sub"), "exit 0");
  const auto records = read_child_report(dir / "report.bin");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(same_path(records[0].get("module"), cwd + "\\sub\\python.exe"))
      << records[0].get("module");
}

} // namespace
