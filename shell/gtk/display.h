// The display the window lives on, and its loss. A display that goes away at any
// moment ends the program with one clear line and exit code 1: GDK's own handler
// would end it at once with our standard error still in its pipe, and a library
// that meets the dead connection while GTK starts can crash in it.
#pragma once

namespace mx::shell::gtk {

// Before GTK opens the display named `display` (DISPLAY; null when unset): a
// crash while that display no longer takes connections is its loss. Once per
// process: later calls change nothing.
void guard_display_loss(const char* display);

// Once GTK has opened the display: a broken connection is its loss.
void take_over_connection_loss();

// Does the local display named to guard_display_loss() take connections now?
// False for a display that is not local.
bool display_takes_connections();

// For a message of GDK's: while GTK opens the display, GDK's own handler notes a
// broken connection at debug level and ends the process. When the display no
// longer takes connections, this ends it first, with the line.
void exit_if_display_lost();

} // namespace mx::shell::gtk
