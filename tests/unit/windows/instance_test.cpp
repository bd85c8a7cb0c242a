// One instance per profile under Wine: the Local mutex, its release by a dead
// holder, and the first window brought forward by a later start.
#include "platform/instance.h"
#include "platform/process.h"
#include "tests/support/children.h"
#include "tests/support/windows/stand_ins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace mx::platform {
namespace {

using namespace std::chrono_literals;

using test::eventually;

// A window of its own class on a thread that pumps its messages, as the
// first instance's UI thread does.
class TestWindow {
public:
  explicit TestWindow(std::wstring cls) : class_(std::move(cls)) {
    thread_ = std::thread([this] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = class_.c_str();
      RegisterClassExW(&wc);
      HWND made = CreateWindowExW(0, class_.c_str(), L"instance test", WS_OVERLAPPEDWINDOW, 10, 10,
                                  300, 200, nullptr, nullptr, wc.hInstance, nullptr);
      ShowWindow(made, SW_SHOWMINIMIZED);
      thread_id_ = GetCurrentThreadId();
      hwnd_ = made;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      DestroyWindow(made);
    });
    while (!hwnd_)
      std::this_thread::sleep_for(5ms);
  }
  ~TestWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

private:
  std::wstring class_;
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<DWORD> thread_id_{0};
  std::thread thread_;
};

// Children that claim first sleep until killed.
using test::KillOnExit;

Process start_child(const std::string& profile, const std::string& report,
                    const std::string& window_class) {
  LaunchPlan plan;
  plan.program = test::windows_path(MX_INSTANCE_CHILD);
  plan.args = {profile, report, window_class};
  return test::spawn_or_fail(plan);
}

// Unique per run: tests in other processes of the prefix must not find it.
std::string window_class() {
  return "MxInstanceTest" + std::to_string(GetCurrentProcessId());
}

TEST(Instance, LaterStartBringsTheMinimisedWindowForwardAndEndsWithZero) {
  test::TempDir dir;
  const auto profile = dir / "com.example.app";
  InstanceOptions options;
  options.window_class = window_class();
  auto first = claim_instance(profile, options);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(first->first());
  TestWindow window(test::w(options.window_class));
  ASSERT_TRUE(IsIconic(window.hwnd()));

  const auto report = dir / "report";
  auto child = start_child(profile, report, options.window_class);
  auto status = child.wait();
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(*status, ExitStatus{});
  EXPECT_EQ(test::read_file(report), "another\n");
  EXPECT_TRUE(eventually([&] { return !IsIconic(window.hwnd()); }, 10s)) << "still minimised";
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == window.hwnd(); }, 10s))
      << "not in front";
}

TEST(Instance, HolderGoneOrReleasedFreesTheProfile) {
  test::TempDir dir;
  const auto profile = dir / "profile";
  const auto cls = window_class();
  {
    // A live holder in this process; a later start with no window to find gives up.
    auto mine = claim_instance(profile);
    ASSERT_TRUE(mine && mine->first());
    InstanceOptions quick;
    quick.wait = 300ms;
    quick.window_class = cls + "none";
    std::thread other([&] {
      auto claim = claim_instance(profile, quick);
      EXPECT_FALSE(claim);
    });
    other.join();
  }
  // Released: a child takes it, and is killed without releasing it.
  std::vector<Process> children;
  KillOnExit kill_on_exit{children};
  children.push_back(start_child(profile, dir / "holder", cls));
  auto& holder = children.back();
  ASSERT_TRUE(eventually([&] { return test::read_file(dir / "holder") == "first\n"; }, 10s))
      << test::read_file(dir / "holder");
  ASSERT_TRUE(holder.terminate());
  (void)holder.wait();
  // Abandoned by the dead holder: free.
  auto next = claim_instance(profile);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_TRUE(next->first());
}

TEST(Instance, FolderThatCannotBeMadeStillClaimsTheProfile) {
  test::TempDir dir;
  test::write_file(dir / "data", "x");
  const auto profile = dir / "data/profile";
  auto mine = claim_instance(profile);
  ASSERT_TRUE(mine) << mine.error().text;
  EXPECT_TRUE(mine->first());
  EXPECT_EQ(mine->alone_reason(), "");
  // Still one instance: a later start finds it held.
  InstanceOptions quick;
  quick.wait = 300ms;
  quick.window_class = window_class() + "none";
  std::thread other([&] { EXPECT_FALSE(claim_instance(profile, quick)); });
  other.join();
  EXPECT_EQ(test::read_file(dir / "data"), "x");
}

} // namespace
} // namespace mx::platform
