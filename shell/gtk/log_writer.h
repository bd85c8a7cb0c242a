// Where GLib's log messages (GLib, GTK, the engine) go: the program's standard
// error, through the writer that never blocks.
#pragma once

namespace mx::shell::gtk {

// Before anything logs through GLib; once per process.
void write_library_logs_to_stderr();

} // namespace mx::shell::gtk
