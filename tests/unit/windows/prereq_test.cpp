// Web-runtime check and silent installation, with the real reg tool behind a
// counting stand-in and a recording installer stand-in.
#include "prereq/webview2.h"
#include "tests/support/windows/stand_ins.h"

#include <gtest/gtest.h>

namespace {

using namespace mx;
using namespace mx::test;

// Both names are looked up in vendor\webview2 under the application folder. When both files are
// there the bootstrapper is chosen, whatever else the folder holds.
const std::string bootstrapper = "MicrosoftEdgeWebview2Setup.exe";
const std::string offline = "MicrosoftEdgeWebView2RuntimeInstallerX64.exe";

// Each case gets an application folder of its own, so nothing from one case can satisfy the next.
// A folder bearing an installer's name must not count as one: with the bootstrapper's name on a
// folder and the offline installer as a file, the answer is the offline file.
TEST(WebView2Installer, CandidatesInOrderDirectoriesSkipped) {
  struct Case {
    const char* name;
    // The two lists have different bases: files are bare names put into vendor\webview2, while
    // dirs are paths from the application folder.
    std::vector<std::string> files, dirs;
    std::optional<std::string> found;
  } cases[] = {
      {"no installer folder", {}, {}, std::nullopt},
      {"empty folder", {}, {"vendor\\webview2"}, std::nullopt},
      {"bootstrapper only", {bootstrapper}, {}, bootstrapper},
      {"offline only", {offline}, {}, offline},
      {"both", {bootstrapper, offline}, {}, bootstrapper},
      {"folder named like the bootstrapper",
       {offline},
       {"vendor\\webview2\\" + bootstrapper},
       offline},
      {"folders only",
       {},
       {"vendor\\webview2\\" + bootstrapper, "vendor\\webview2\\" + offline},
       std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir app;
    for (const auto& d : c.dirs)
      make_dirs(app / d);
    // The installer folder is made only when there is a file for it, which leaves the first case
    // with no folder at all. With two files it is asked for twice, so make_dirs has to accept a
    // folder that exists.
    for (const auto& f : c.files) {
      make_dirs(app / "vendor\\webview2");
      write_file(app / ("vendor\\webview2\\" + f), "x");
    }
    auto found = prereq::find_webview2_installer(app.path());
    if (c.found)
      EXPECT_EQ(found, std::optional<std::string>(app / ("vendor\\webview2\\" + *c.found)))
          << c.name;
    else
      EXPECT_EQ(found, std::nullopt) << c.name;
  }
}

// The result keeps the application folder as it was passed in: "." gives a path starting with
// ".\vendor", not an absolute one.
TEST(WebView2Installer, DotAppDirIsRelativeToTheWorkingDirectory) {
  TempDir app;
  make_dirs(app / "vendor\\webview2");
  write_file(app / ("vendor\\webview2\\" + offline), "x");
  ASSERT_TRUE(SetCurrentDirectoryW(w(app.path()).c_str()));
  EXPECT_EQ(prereq::find_webview2_installer("."),
            std::optional<std::string>(".\\vendor\\webview2\\" + offline));
  // The working directory belongs to the whole process, and Windows does not remove a folder that
  // is some process's current one. So the process steps out before app ends.
  SetCurrentDirectoryW(L"C:\\");
}

// ensure_webview2_runtime run by the driver from a fixture application folder.
// A stand-in "reg.exe" beside it is what the program search finds first; it
// records each query and hands it to the system's reg tool, so every child
// started is counted. Installers are the recording stand-in as well.
class EnsureRuntime : public ::testing::Test {
protected:
  void SetUp() override {
    // The registry is shared by every test process of the prefix.
    lock_ = CreateMutexW(nullptr, FALSE, L"mx-test-webview2-registry");
    // The mutex is held from here to the end of TearDown, so only one test at a time changes or
    // reads the keys.
    ASSERT_NE(lock_, nullptr);
    // Only a timeout after two minutes fails. A mutex abandoned by a process that died still
    // passes to us, and the deletion that follows clears any values it left.
    ASSERT_NE(WaitForSingleObject(lock_, 120000), WAIT_TIMEOUT);
    delete_keys();
    copy_file(driver_exe(), app_ / "driver.exe");
    copy_file(child_exe(), app_ / "reg.exe");
  }
  void TearDown() override {
    // The keys go while the mutex is still held. Released first, another test process could start
    // with our values in place.
    delete_keys();
    ReleaseMutex(lock_);
    CloseHandle(lock_);
  }

  // Cuts at the first backslash: "HKLM\A\B" becomes HKEY_LOCAL_MACHINE and "A\B". Any root other
  // than HKLM is taken as the current user's.
  static std::pair<HKEY, std::wstring> split(std::string_view key) {
    const auto slash = key.find('\\');
    HKEY root = key.substr(0, slash) == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    return {root, w(std::string(key.substr(slash + 1)))};
  }
  static void add_value(int index, const std::wstring& value) {
    auto [root, sub] = split(prereq::webview2_runtime_keys[index]);
    // Creates the key if it is missing. The size is in bytes and includes the terminating null:
    // "120.0.2210.91" has 13 characters, so 14 * 2 = 28 bytes.
    ASSERT_EQ(RegSetKeyValueW(root, sub.c_str(), L"pv", REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // Makes a key that exists but has no "pv" value, to tell a missing value from a missing key.
  static void add_key_without_value(int index) {
    auto [root, sub] = split(prereq::webview2_runtime_keys[index]);
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, L"other", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
    RegCloseKey(k);
  }
  static void delete_keys() {
    for (auto key : prereq::webview2_runtime_keys) {
      auto [root, sub] = split(key);
      // RegDeleteKeyW refuses a key that has subkeys, so the tree is emptied first. Results are
      // ignored because a key that is already gone is the wanted state.
      RegDeleteTreeW(root, sub.c_str());
      RegDeleteKeyW(root, sub.c_str());
    }
  }

  void add_installer(const std::string& name) {
    make_dirs(app_ / "vendor\\webview2");
    copy_file(child_exe(), app_ / ("vendor\\webview2\\" + name));
  }

  // The children started, in order, as they reported themselves.
  std::vector<ChildRecord> run_driver() {
    LaunchPlan plan;
    plan.program = app_ / "driver.exe";
    plan.args = {"prereq"};
    // Neither reg.exe nor the installer folder lies in this working directory, so the driver can
    // find them only through its own location.
    plan.cwd = "C:\\";
    plan.env = {{"MX_CHILD_REPORT", app_ / "report.bin"}};
    // The driver is expected to end with 0 in every test, also when no installer is found.
    EXPECT_EQ(run_to_end(plan), 0u);
    return read_child_report(app_ / "report.bin");
  }

  static void expect_query(const ChildRecord& rec, int index) {
    EXPECT_EQ(rec.args.size(), 5u);
    // The first argument is the program itself, hence five for a query of four. The check also
    // keeps begin() + 1 within the list.
    if (rec.args.size() == 5) {
      EXPECT_EQ(std::vector<std::string>(rec.args.begin() + 1, rec.args.end()),
                (std::vector<std::string>{
                    "query", std::string(prereq::webview2_runtime_keys[index]), "/v", "pv"}));
    }
    // Output to the null device.
    EXPECT_EQ(rec.get("stdout_type"), std::to_string(FILE_TYPE_CHAR));
    EXPECT_EQ(rec.get("stderr_type"), std::to_string(FILE_TYPE_CHAR));
  }
  bool is_reg(const ChildRecord& rec) const {
    return same_path(rec.get("module"), app_ / "reg.exe");
  }
  void expect_installer(const ChildRecord& rec, const std::string& name) const {
    EXPECT_TRUE(same_path(rec.get("module"), app_ / ("vendor\\webview2\\" + name)))
        << rec.get("module");
    EXPECT_EQ(std::vector<std::string>(rec.args.begin() + 1, rec.args.end()),
              (std::vector<std::string>{"/silent", "/install"}));
    // Streams inherited: the same kind of handle the driver got from us.
    EXPECT_EQ(rec.get("stdout_type"), std::to_string(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE))));
  }

  using LaunchPlan = platform::LaunchPlan;
  TempDir app_;
  HANDLE lock_ = nullptr;
};

TEST_F(EnsureRuntime, NoKeyRunsTheBootstrapperAfterThreeQueries) {
  add_installer(bootstrapper);
  add_installer(offline);
  // The first key exists without "pv" and must count as absent, so the search goes on through all
  // three keys. Four records result: three queries, then one installer.
  add_key_without_value(0);
  const auto runs = run_driver();
  ASSERT_EQ(runs.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(is_reg(runs[i]));
    expect_query(runs[i], i);
  }
  expect_installer(runs[3], bootstrapper);
}

TEST_F(EnsureRuntime, FirstKeyAnswersWithOneQueryAndNoInstaller) {
  add_installer(bootstrapper);
  add_value(0, L"120.0.2210.91");
  // The third key has a value too, but the search stops at the first answer, so a single record is
  // expected.
  add_value(2, L"120.0.2210.91");
  const auto runs = run_driver();
  ASSERT_EQ(runs.size(), 1u);
  expect_query(runs[0], 0);
}

TEST_F(EnsureRuntime, CurrentUserOnlyTakesThreeQueries) {
  add_installer(bootstrapper);
  // Only the last key has a value, and it is an empty string. Its presence is enough: three
  // queries and no installer.
  add_value(2, std::wstring());
  const auto runs = run_driver();
  ASSERT_EQ(runs.size(), 3u);
  for (int i = 0; i < 3; ++i)
    expect_query(runs[i], i);
}

TEST_F(EnsureRuntime, AnyValueCountsEvenZeroVersion) {
  add_installer(bootstrapper);
  add_value(1, L"0.0.0.0");
  const auto runs = run_driver();
  ASSERT_EQ(runs.size(), 2u);
  expect_query(runs[1], 1);
}

TEST_F(EnsureRuntime, FolderNamedLikeTheBootstrapperRunsTheOfflineInstaller) {
  make_dirs(app_ / ("vendor\\webview2\\" + bootstrapper));
  add_installer(offline);
  const auto runs = run_driver();
  ASSERT_EQ(runs.size(), 4u);
  expect_installer(runs[3], offline);
}

TEST_F(EnsureRuntime, NoInstallerFolderStartsNothingElse) {
  const auto runs = run_driver();
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& r : runs)
    EXPECT_TRUE(is_reg(r));
}

TEST_F(EnsureRuntime, RegThatCannotStartCountsAsAbsent) {
  // Not a program: every query fails to start, and the installer follows.
  write_file(app_ / "reg.exe", "not a program");
  // Had any reg tool answered, this value would have kept the installer from running. The failed
  // starts leave no record, so the installer's is the only one.
  add_value(0, L"1.0");
  add_installer(bootstrapper);
  const auto runs = run_driver();
  ASSERT_EQ(runs.size(), 1u);
  expect_installer(runs[0], bootstrapper);
}

} // namespace
