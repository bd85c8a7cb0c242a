/*
 * Fills one shell::Context from parts that other functions supply and returns it by value. The
 * "/index.html" asset added here corresponds to the url set in main_window_config.
 */
#include "app/app.h"

#include "icons/window_icon.h"
#include "policy/policy.h"
#include "splash/index_html.h"

namespace mx::app {

shell::Context assemble_context() {
  shell::Context context;
  context.identity = app_identity();
  context.window = main_window_config();
  context.window_icon = shell::Icon{32, 32, icons::window_icon_rgba()};
  context.assets.push_back(shell::Asset{"/index.html", "text/html", splash::index_html()});
  context.policy = policy::access_policy();
  return context;
}

} // namespace mx::app
