// The Win32 window's placement as the geometry record has it: restored before the
// first show, read when the window closes.
#pragma once

#include "shell/geometry.h"

#include <windows.h>

#include <optional>
#include <vector>

namespace mx::shell::win {

// The work areas of the monitors, in screen coordinates.
std::vector<Rect> monitor_work_areas();

// Places `window` (created, not yet shown) as `saved` says: its normal
// rectangle (outer frame, in the placement's workspace coordinates) and whether
// it opens maximised. Returns the ShowWindow command for its first show, or
// nothing when the record is unusable or its rectangle is on no monitor; the
// window is then left as it was made.
std::optional<int> restore_placement(HWND window, const std::optional<Geometry>& saved);

// The window as the user left it: its normal rectangle also while maximised or
// minimised, and maximised when it is (or will come back) maximised. Never
// minimised. Nothing when the system cannot tell.
std::optional<Geometry> read_placement(HWND window);

} // namespace mx::shell::win
