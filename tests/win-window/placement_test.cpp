// The window placement helpers on a plain Win32 window: what is restored before the
// first show is what the system shows, and what is read back is never minimised.
#include "shell/windows/placement.h"

#include <gtest/gtest.h>

namespace mx::shell::win {
namespace {

class PlainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MxPlacementTest";
    RegisterClassW(&wc); // a second registration fails harmlessly
    window_ = CreateWindowExW(0, L"MxPlacementTest", L"placement", WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_)
      DestroyWindow(window_);
  }
  // Lets the system carry out what was asked of the window.
  static void settle() {
    MSG msg;
    for (int i = 0; i < 20; ++i) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(10);
    }
  }
  // Restores `saved`, which must ask the system for `command`, and shows the
  // window as asked.
  void restore_and_show(const Geometry& saved, int command) {
    const auto asked = restore_placement(window_, saved);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, command);
    ShowWindow(window_, *asked);
    settle();
  }
  static std::string show(const std::optional<Geometry>& g) {
    return g ? serialize_geometry(*g) : "nothing";
  }
  HWND window_ = nullptr;
};

TEST_F(PlainWindow, TheMonitorsAreKnown) {
  const auto areas = monitor_work_areas();
  ASSERT_FALSE(areas.empty());
  EXPECT_GT(areas[0].width, 0);
  EXPECT_GT(areas[0].height, 0);
}

TEST_F(PlainWindow, ANormalWindowComesBackWhereItWas) {
  const Geometry saved{700, 500, false, Point{60, 40}};
  ASSERT_NO_FATAL_FAILURE(restore_and_show(saved, SW_SHOWNORMAL));
  EXPECT_EQ(show(read_placement(window_)), show(saved));
  RECT r{};
  GetWindowRect(window_, &r);
  EXPECT_EQ(r.right - r.left, 700);
  EXPECT_EQ(r.bottom - r.top, 500);
}

TEST_F(PlainWindow, AMaximisedWindowKeepsItsNormalSize) {
  const Geometry saved{700, 500, true, Point{60, 40}};
  ASSERT_NO_FATAL_FAILURE(restore_and_show(saved, SW_SHOWMAXIMIZED));
  EXPECT_TRUE(IsZoomed(window_));
  EXPECT_EQ(show(read_placement(window_)), show(saved));
  // Minimised from there: still maximised, never minimised.
  ShowWindow(window_, SW_MINIMIZE);
  settle();
  EXPECT_TRUE(IsIconic(window_));
  EXPECT_EQ(show(read_placement(window_)), show(saved));
}

TEST_F(PlainWindow, AMinimisedWindowIsReadAsItsNormalSelf) {
  const Geometry saved{700, 500, false, Point{60, 40}};
  ASSERT_TRUE(restore_placement(window_, saved));
  ShowWindow(window_, SW_SHOWNORMAL);
  settle();
  ShowWindow(window_, SW_MINIMIZE);
  settle();
  EXPECT_TRUE(IsIconic(window_));
  EXPECT_EQ(show(read_placement(window_)), show(saved));
}

TEST_F(PlainWindow, UnusableRecordsLeaveTheWindowAlone) {
  RECT before{};
  GetWindowRect(window_, &before);
  const std::optional<Geometry> cases[] = {
      std::nullopt,
      Geometry{700, 500, false, std::nullopt},     // no position
      Geometry{700, 500, false, Point{50000, 40}}, // on no monitor
      Geometry{700, 500, false, Point{-50000, 40}},
      Geometry{700, 500, false, Point{60, -5000}},
      Geometry{100, 80, false, Point{60, 40}}, // too small
  };
  for (const auto& saved : cases) {
    EXPECT_FALSE(restore_placement(window_, saved)) << show(saved);
    RECT now{};
    GetWindowRect(window_, &now);
    // The rectangle is compared with the one taken before the loop, so a refused record that still
    // moved or resized the window is caught.
    EXPECT_TRUE(EqualRect(&before, &now)) << show(saved);
  }
}

} // namespace
} // namespace mx::shell::win
