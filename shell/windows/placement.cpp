#include "shell/windows/placement.h"

namespace mx::shell::win {

namespace {

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcWork;
    reinterpret_cast<std::vector<Rect>*>(data)->push_back(
        Rect{r.left, r.top, r.right - r.left, r.bottom - r.top});
  }
  return TRUE;
}

// The placement's rectangles are in workspace coordinates: the primary monitor's
// work area starts at 0,0 (a taskbar on the left or top shifts them).
POINT workspace_offset() {
  POINT origin{0, 0};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info))
    return POINT{info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
  return origin;
}

} // namespace

std::vector<Rect> monitor_work_areas() {
  std::vector<Rect> out;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<int> restore_placement(HWND window, const std::optional<Geometry>& saved) {
  if (!saved || !saved->position)
    return std::nullopt; // the size alone says nothing of where: the default stands
  const POINT offset = workspace_offset();
  Geometry on_screen = *saved;
  on_screen.position = Point{saved->position->x + offset.x, saved->position->y + offset.y};
  // An unusable record gives back the fallback, which is never a placement.
  const Geometry none{0, 0, false, std::nullopt};
  const auto areas = monitor_work_areas();
  if (restored_geometry(on_screen, areas, none) != on_screen)
    return std::nullopt;
  const RECT screen_rect{on_screen.position->x, on_screen.position->y,
                         on_screen.position->x + saved->width,
                         on_screen.position->y + saved->height};
  if (!MonitorFromRect(&screen_rect, MONITOR_DEFAULTTONULL))
    return std::nullopt;

  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  placement.showCmd = SW_HIDE; // shown by the caller, with the command returned
  placement.rcNormalPosition =
      RECT{saved->position->x, saved->position->y, saved->position->x + saved->width,
           saved->position->y + saved->height};
  placement.ptMinPosition = POINT{-1, -1};
  placement.ptMaxPosition = POINT{-1, -1};
  if (!SetWindowPlacement(window, &placement))
    return std::nullopt;
  return saved->maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
}

std::optional<Geometry> read_placement(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement))
    return std::nullopt;
  const RECT& r = placement.rcNormalPosition;
  Geometry g;
  g.width = r.right - r.left;
  g.height = r.bottom - r.top;
  g.position = Point{r.left, r.top};
  // Minimised from maximised comes back maximised; minimised itself is never kept.
  g.maximized = placement.showCmd == SW_SHOWMAXIMIZED ||
                (IsIconic(window) && (placement.flags & WPF_RESTORETOMAXIMIZED));
  return g;
}

} // namespace mx::shell::win
