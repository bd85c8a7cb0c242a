#include "app/app.h"

#include "icons/window_icon.h"
#include "policy/policy.h"
#include "splash/start_page.h"

namespace mx::app {

shell::Context assemble_context() {
  shell::Context context;
  context.identity = app_identity();
  if (!parse_semver(context.identity.version))
    shell::fatal("the version " + context.identity.version + " is not a semantic version");
  context.window = main_window_config();
  context.window_icon = shell::Icon{32, 32, icons::window_icon_rgba()};
  context.assets.push_back(shell::Asset{"/index.html", "text/html", splash::index_html()});
  context.policy = policy::access_policy();
  return context;
}

} // namespace mx::app
