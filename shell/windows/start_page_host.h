// The built-in page host: draws the start page with GDI instead of a web engine.
#pragma once

#include "shell/windows/page_host.h"

namespace mx::shell::win {

// Child-window ids of the drawn page. Each text is the window text of its
// control, so other programs (tests, accessibility tools) can read it with
// WM_GETTEXT: main window -> kStartPageViewId -> kHeadingId / kStatusId.
enum : int { kStartPageViewId = 100, kHeadingId = 101, kStatusId = 102 };

} // namespace mx::shell::win
