#include "policy/policy.h"

#include "commands/commands.h"
#include "platform/url.h"
#include "shell/opener.h"

#include <algorithm>

namespace mx::policy {

namespace {

using platform::read_url;
using platform::same_origin;

constexpr std::string_view kMainWindow = "main";

// Scheme, host and port as the URL standard reads them, whatever the spelling;
// only plain http is the backend's.
bool backends_origin(std::string_view backend, std::string_view page) {
  const auto b = read_url(backend);
  const auto p = read_url(page);
  return b && p && p->scheme == "http" && same_origin(*b, *p);
}

class RulePolicy final : public shell::AccessPolicy {
public:
  explicit RulePolicy(std::shared_ptr<const shell::BackendOrigin> backend)
      : backend_(std::move(backend)) {}

  // The launcher's own commands ("allow-dramabox-clear-login" and
  // "allow-dramabox-login") for the start page of the window "main" and for
  // pages of the backend's exact origin for this run, once it is known: any port
  // on 127.0.0.1 would admit every local program's server, and "localhost" may
  // resolve to [::1] first, whose port anyone may hold beside the backend's. The
  // built-in operations for the start page only. No deny rule exists.
  bool allows(std::string_view command, const shell::Caller& caller) const override {
    if (caller.window_label != kMainWindow)
      return false;
    if (command == commands::kClearLoginCommand || command == commands::kLoginCommand) {
      if (caller.local)
        return true;
      const auto origin = backend_ ? backend_->get() : std::nullopt;
      return origin && backends_origin(*origin, caller.url);
    }
    for (const auto& family : builtin_families())
      if (std::find(family.commands.begin(), family.commands.end(), command) !=
          family.commands.end())
        return caller.local;
    return false;
  }

private:
  std::shared_ptr<const shell::BackendOrigin> backend_;
};

} // namespace

const std::vector<CommandFamily>& builtin_families() {
  static const std::vector<CommandFamily> families = {
      {"app",
       {"app.version", "app.name", "app.shell_version", "app.identifier", "app.bundle_type",
        "app.register_listener", "app.remove_listener", "app.supports_multiple_windows"}},
      {"event", {"event.listen", "event.unlisten", "event.emit", "event.emit_to"}},
      {"image", {"image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size"}},
      {"menu",
       {// menus
        "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert",
        "menu.remove", "menu.remove_at", "menu.items", "menu.get", "menu.popup",
        "menu.set_as_app_menu", "menu.set_as_window_menu", "menu.set_as_macos_windows_menu",
        "menu.set_as_macos_help_menu",
        // their items
        "menu.text", "menu.set_text", "menu.is_enabled", "menu.set_enabled", "menu.is_checked",
        "menu.set_checked", "menu.set_accelerator", "menu.set_icon"}},
      {"path",
       {"path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname",
        "path.extname", "path.basename", "path.is_absolute"}},
      {"resources", {"resources.close"}},
      {"tray",
       {"tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon",
        "tray.set_icon_as_template", "tray.set_icon_with_template_flag", "tray.set_menu",
        "tray.set_tooltip", "tray.set_title", "tray.set_visible", "tray.set_temp_dir",
        "tray.set_show_menu_on_left_click"}},
      {"webview", {"webview.list", "webview.position", "webview.size", "webview.toggle_devtools"}},
      {"window",
       {// queries
        "window.list", "window.title", "window.theme", "window.inner_size", "window.outer_size",
        "window.inner_position", "window.outer_position", "window.scale_factor",
        "window.current_monitor", "window.primary_monitor", "window.monitor_from_point",
        "window.available_monitors", "window.cursor_position", "window.is_fullscreen",
        "window.is_minimized", "window.is_maximized", "window.is_focused", "window.is_decorated",
        "window.is_resizable", "window.is_maximizable", "window.is_minimizable",
        "window.is_closable", "window.is_visible", "window.is_enabled", "window.is_always_on_top",
        "window.is_always_on_bottom", "window.is_content_protected",
        // changes: the default set's one, and destroying from its own permission
        "window.toggle_maximize", "window.destroy"}},
      {"opener", {shell::kOpenUrlCommand, shell::kRevealCommand}},
  };
  return families;
}

std::shared_ptr<const shell::AccessPolicy>
access_policy(std::shared_ptr<const shell::BackendOrigin> backend) {
  return std::make_shared<const RulePolicy>(std::move(backend));
}

bool opener_url_allowed(std::string_view address) {
  // mailto: and tel: have no host; http and https take any host on the default port.
  const auto url = read_url(address);
  if (!url || url->port)
    return false;
  if (url->scheme == "mailto" || url->scheme == "tel")
    return url->host.value_or("").empty();
  return (url->scheme == "http" || url->scheme == "https") && url->host;
}

} // namespace mx::policy
