// The one window's settings: the shell creates it from these when its loop starts.
#include "app/app.h"

namespace mx::app {

shell::WindowConfig main_window_config() {
  shell::WindowConfig w;
  w.label = "main";
  w.title = "Marlowix";
  w.url = "index.html";
  w.create = true;
  w.width = 1080.0;
  w.height = 800.0;
  w.center = true;
  w.decorations = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.maximized = false;
  w.fullscreen = false;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.skip_taskbar = false;
  w.theme = shell::Theme::Dark;
  w.background = {54, 54, 54, 255};
  w.devtools = false;
  w.scripts = true;
  w.incognito = false;
  return w;
}

} // namespace mx::app
