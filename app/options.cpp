// The launcher's compiled-in description of itself: the shell is run from these.
#include "app/app.h"

#include "app/identity.h"
#include "commands/commands.h"
#include "icons/window_icon.h"
#include "platform/paths.h"
#include "policy/policy.h"
#include "splash/index_html.h"

namespace mx::app {

// Builds the shell's options from compiled-in constants and two run-time values. login_dir comes
// first, because its result, even a failed one, goes into app_options for the page command. The
// backend's origin is passed as a shared object, so it can be filled in after the options are
// made.
Result<std::string> login_dir(const Result<std::string>& app_dir,
                              const Result<std::string>& profile) {
  return commands::login_profile_dir(app_dir, profile, login_folder());
}

shell::Options app_options(const Result<std::string>& login,
                           std::shared_ptr<const shell::BackendOrigin> backend) {
  shell::Options o;
  o.program_name = kProgramName;
  o.profile_id = kProfileId;
  o.title = kAppName;
  o.width = 1080;
  o.height = 800;
  o.background = {54, 54, 54, 255};
  o.icon = shell::Icon{32, 32, icons::window_icon_rgba()};
  o.start_page = shell::Asset{"/index.html", "text/html", splash::index_html()};
  o.texts = shell_texts();
  // Copied before the next line moves `backend` away; in the other order the shell would get a
  // null pointer.
  o.backend = backend;
  o.policy = policy::access_policy(std::move(backend));
  o.opener_allows = policy::opener_url_allowed;
  o.commands = commands::make_page_command_handler(login, kClearFailedText);
  return o;
}

} // namespace mx::app
