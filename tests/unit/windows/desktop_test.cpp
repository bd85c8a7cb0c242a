// Hand-off to the desktop's default handler.
#include "platform/desktop.h"
#include "tests/support/windows/stand_ins.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace mx;
using namespace mx::test;

TEST(WindowsDesktop, OpenHandsThePathToTheShell) {
  TempDir dir;
  // The stand-in program is "opened" by running it; it inherits our environment.
  copy_file(child_exe(), dir / "opened program.exe");
  SetEnvironmentVariableW(L"MX_CHILD_REPORT", w(dir / "report.bin").c_str());
  auto opened = platform::open_with_default_handler(dir / "opened program.exe");
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  std::vector<ChildRecord> runs;
  for (int i = 0; i < 200 && runs.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    runs = read_child_report(dir / "report.bin");
  }
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(same_path(runs[0].get("module"), dir / "opened program.exe"));
  // Let it exit before the folder goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(WindowsDesktop, OpenOfAMissingFileFails) {
  TempDir dir;
  auto opened = platform::open_with_default_handler(dir / "missing.txt");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().text.find("(os error "), std::string::npos) << opened.error().text;
}

} // namespace
