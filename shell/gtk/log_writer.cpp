#include "shell/gtk/log_writer.h"

#include "platform/stdio.h"
#include "shell/gtk/display.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace mx::shell::gtk {

namespace {

// GLib's own writer gives up on a standard error that is not a plain descriptor
// (ours is a stream into the program's writer): every warning of GLib, GTK and
// the engine would be lost. Formatted as GLib would, each message goes out as it
// is written, so one written just before the process ends is not lost either.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const char* domain = nullptr;
  for (gsize i = 0; i < count; ++i)
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0)
      domain = static_cast<const char*>(fields[i].value);
  if (domain && std::strcmp(domain, "Gdk") == 0)
    exit_if_display_lost();
  if (g_log_writer_default_would_drop(level, domain))
    return G_LOG_WRITER_HANDLED;
  gchar* text = g_log_writer_format_fields(level, fields, count, FALSE);
  std::string line = text ? text : "";
  g_free(text);
  line += '\n';
  std::FILE* out = platform::line_stream();
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  return G_LOG_WRITER_HANDLED;
}

} // namespace

void write_library_logs_to_stderr() {
  static const bool installed = [] {
    g_log_set_writer_func(write_log, nullptr, nullptr);
    return true;
  }();
  (void)installed;
}

} // namespace mx::shell::gtk
