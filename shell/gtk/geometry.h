// The GTK window's size, maximised state and position, as the geometry record
// has them: restored before the first show, followed while the window lives,
// read when it closes.
#pragma once

#include "shell/geometry.h"

#include <gtk/gtk.h>

#include <vector>

namespace mx::shell::gtk {

// The work areas of the display's monitors, in the desktop's logical pixels.
std::vector<Rect> monitor_work_areas(GtkWindow* window);

// Sets the size, position (or centring when there is none) and maximised state,
// and starts following the window's changes. Call before the first show.
void restore_geometry(GtkWindow* window, const Geometry& geometry);

// The window as the user left it: while maximised or minimised, the last size it
// had in the normal state; the position only where the display system tells it
// (X11). Call before the window is destroyed.
Geometry read_geometry(GtkWindow* window);

} // namespace mx::shell::gtk
