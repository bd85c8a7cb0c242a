// The launcher's compiled-in description of itself: the shell is run from these.
#include "app/app.h"

#include "commands/commands.h"
#include "icons/window_icon.h"
#include "policy/policy.h"
#include "splash/index_html.h"

namespace mx::app {

shell::Options app_options() {
  shell::Options o;
  o.program_name = "marlowix";
  o.profile_id = "com.marlowix.desktop";
  o.title = "Marlowix";
  o.width = 1080;
  o.height = 800;
  o.background = {54, 54, 54, 255};
  o.icon = shell::Icon{32, 32, icons::window_icon_rgba()};
  o.start_page = shell::Asset{"/index.html", "text/html", splash::index_html()};
  o.policy = policy::access_policy();
  o.opener_allows = policy::opener_url_allowed;
  o.commands = commands::handle_page_command;
  return o;
}

} // namespace mx::app
