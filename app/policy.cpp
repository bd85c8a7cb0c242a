/*
 * Decides whether a calling page may use a command, by flattening constant tables into a lookup
 * table once and searching it on each call. resolve_acl joins the grants with the permissions they
 * name, so that a command ends up with a list of entries saying which window and origin may reach
 * it. acl_allows wraps the caller in a CallerView and searches the deny lists before the allow
 * lists; a command without a matching entry is refused. The constant tables are function-local
 * statics, built on first use and then shared by reference. The opener's URL check stands apart
 * and consults no grant.
 */
#include "app/policy.h"

#include "commands/commands.h"
#include "shell/opener.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace mx::app {

namespace {

const char* const kMainWindow = "main";
const char* const kDestroyWindow = "window.destroy";

// The string constructor that takes a string_view is explicit, so the braced lists below need this
// conversion spelled out.
std::string s(std::string_view v) {
  return std::string(v);
}

} // namespace

const std::vector<CommandFamily>& builtin_families() {
  // A family's name plus ":default" becomes a permission id in builtin_permissions. grants() names
  // "opener:default", so renaming that family here alone would make resolve_acl fail.
  static const std::vector<CommandFamily> families = {
      {"app",
       {"app.version", "app.name", "app.shell_version", "app.identifier", "app.bundle_type",
        "app.register_listener", "app.remove_listener", "app.supports_multiple_windows"}},
      {"event", {"event.listen", "event.unlisten", "event.emit", "event.emit_to"}},
      {"image", {"image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size"}},
      {"menu",
       {"menu.new",
        "menu.create_default",
        "menu.append",
        "menu.prepend",
        "menu.insert",
        "menu.remove",
        "menu.remove_at",
        "menu.items",
        "menu.get",
        "menu.popup",
        "menu.set_as_app_menu",
        "menu.set_as_window_menu",
        "menu.set_as_macos_windows_menu",
        "menu.set_as_macos_help_menu",
        "menu.text",
        "menu.set_text",
        "menu.is_enabled",
        "menu.set_enabled",
        "menu.is_checked",
        "menu.set_checked",
        "menu.set_accelerator",
        "menu.set_icon"}},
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
        // changes
        "window.toggle_maximize", kDestroyWindow}},
      {"opener", {s(shell::kOpenUrlCommand), s(shell::kRevealCommand)}},
  };
  return families;
}

const std::vector<Permission>& own_permissions() {
  static const std::vector<Permission> permissions = {
      {"allow-dramabox-clear-login", {s(commands::kClearLoginCommand)}, {}},
      {"allow-dramabox-login", {s(commands::kLoginCommand)}, {}},
      {"deny-dramabox-clear-login", {}, {s(commands::kClearLoginCommand)}},
      {"deny-dramabox-login", {}, {s(commands::kLoginCommand)}},
  };
  return permissions;
}

const std::vector<Permission>& builtin_permissions() {
  static const std::vector<Permission> permissions = [] {
    std::vector<Permission> out;
    Permission shell_default{"shell:default", {}, {}};
    // The union is gathered while the families are walked, so a command added to one of them
    // reaches "shell:default" without another edit. The opener is the exception and must be
    // granted by its own id.
    for (const auto& family : builtin_families()) {
      Permission p{family.name + ":default", {}, {}};
      // Destroying a window is left out of the "window:default" set and so out of the union too; a
      // grant has to name "window:allow-destroy" to give it.
      for (const auto& command : family.commands)
        if (command != kDestroyWindow)
          p.allow.push_back(command);
      if (family.name != "opener")
        shell_default.allow.insert(shell_default.allow.end(), p.allow.begin(), p.allow.end());
      // p is moved from here, so its commands must already have been copied into shell_default.
      out.push_back(std::move(p));
    }
    out.push_back(std::move(shell_default));
    out.push_back({"window:allow-destroy", {kDestroyWindow}, {}});
    return out;
  }();
  return permissions;
}

const std::vector<Grant>& grants() {
  // Both grants are local and both name the login permissions. Each of those commands therefore
  // collects six entries: one from "main-window", then one local and four remote ones from
  // "backend-pages". A built-in command such as "event.listen" gets one local entry, which no
  // remote page can match.
  static const std::vector<Grant> grants = {
      {"main-window",
       {kMainWindow},
       true,
       {},
       {"shell:default", "opener:default", "window:allow-destroy", "allow-dramabox-clear-login",
        "allow-dramabox-login"}},
      {"backend-pages",
       {kMainWindow},
       true,
       {"http://127.0.0.1:*", "http://127.0.0.1:*/*", "http://localhost:*", "http://localhost:*/*"},
       {"allow-dramabox-clear-login", "allow-dramabox-login"}},
  };
  return grants;
}

const std::vector<std::string>& opener_url_patterns() {
  static const std::vector<std::string> patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  return patterns;
}

bool opener_url_allowed(std::string_view url) {
  // Compiled on the first call and kept. A pattern that does not parse ends the program, since
  // dropping it would silently change what may be opened.
  static const std::vector<UrlPattern> compiled = [] {
    std::vector<UrlPattern> out;
    for (const auto& text : opener_url_patterns()) {
      auto p = UrlPattern::parse(text);
      if (!p) {
        std::fprintf(stderr, "opener URL pattern %s: %s\n", text.c_str(), p.error().text.c_str());
        std::abort();
      }
      out.push_back(std::move(p.value()));
    }
    return out;
  }();
  auto parsed = parse_url(url);
  if (!parsed)
    return false;
  return std::any_of(compiled.begin(), compiled.end(),
                     [&](const UrlPattern& p) { return p.matches(*parsed); });
}

Result<AclTable> resolve_acl(const std::vector<Grant>& grants,
                             const std::vector<Permission>& permissions) {
  AclTable table;
  for (const auto& grant : grants) {
    // Each command the grant reaches gets a copy of this whole list. A grant that is neither local
    // nor has remote URLs leaves it empty, and an empty list matches no caller.
    std::vector<AclEntry> entries;
    if (grant.local)
      entries.push_back({grant.windows, std::nullopt, {}});
    for (const auto& text : grant.remote_urls) {
      auto pattern = UrlPattern::parse(text);
      if (!pattern)
        return Error{"grant " + grant.id + ": " + pattern.error().text};
      entries.push_back({grant.windows, std::move(pattern.value()), text});
    }
    for (const auto& id : grant.permissions) {
      // With duplicate ids the first permission wins. An unknown id fails the whole resolution, so
      // a misspelt deny cannot pass unnoticed.
      auto p = std::find_if(permissions.begin(), permissions.end(),
                            [&](const Permission& perm) { return perm.id == id; });
      if (p == permissions.end())
        return Error{"grant " + grant.id + ": unknown permission " + id};
      for (const auto& command : p->allow) {
        // operator[] creates the list on first use, and appending lets several grants add to the
        // same command.
        auto& list = table.allow[command];
        list.insert(list.end(), entries.begin(), entries.end());
      }
      for (const auto& command : p->deny) {
        auto& list = table.deny[command];
        list.insert(list.end(), entries.begin(), entries.end());
      }
    }
  }
  return table;
}

const AclTable& acl_table() {
  static const AclTable table = [] {
    // A copy, because the built-in permissions are appended to it and own_permissions returns a
    // shared constant.
    std::vector<Permission> all = own_permissions();
    const auto& builtin = builtin_permissions();
    all.insert(all.end(), builtin.begin(), builtin.end());
    auto resolved = resolve_acl(grants(), all);
    if (!resolved) {
      // The tables are constants: this is a build fault, caught by the tests.
      std::fprintf(stderr, "access policy: %s\n", resolved.error().text.c_str());
      std::abort();
    }
    return std::move(resolved.value());
  }();
  return table;
}

namespace {

// Holds the caller by reference and caches its parsed URL, so a view must not outlive the call it
// was made for.
struct CallerView {
  const shell::Caller& caller;
  // The outer optional tells whether parsing was tried, the inner one whether it succeeded, so a
  // URL that fails to parse is not parsed again for every entry.
  mutable std::optional<std::optional<Url>> url; // parsed on first need

  const std::optional<Url>& parsed() const {
    if (!url)
      url = parse_url(caller.url);
    return *url;
  }

  bool matches(const AclEntry& e) const {
    if (std::find(e.windows.begin(), e.windows.end(), caller.window_label) == e.windows.end())
      return false;
    if (!e.remote)
      return caller.local;
    // A local page is judged by local entries alone, even if its URL would fit a remote pattern.
    if (caller.local)
      return false;
    const auto& u = parsed();
    return u && e.remote->matches(*u);
  }

  bool any(const std::map<std::string, std::vector<AclEntry>, std::less<>>& map,
           std::string_view command) const {
    // The map's std::less<> comparator allows a lookup by string_view without building a string. A
    // command that is not found counts as no match: no objection in the deny map, no permission in
    // the allow map.
    const auto it = map.find(command);
    if (it == map.end())
      return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const AclEntry& e) { return matches(e); });
  }
};

} // namespace

bool acl_allows(const AclTable& table, std::string_view command, const shell::Caller& caller) {
  // One view serves both searches, so the caller's URL is parsed at most once per decision.
  const CallerView view{caller, {}};
  if (view.any(table.deny, command))
    return false;
  return view.any(table.allow, command);
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool AclPolicy::allows(std::string_view command, const shell::Caller& caller) const {
  return acl_allows(table_, command, caller);
}

std::shared_ptr<const shell::AccessPolicy> access_policy() {
  // AclPolicy keeps only a reference to its table; the static behind acl_table outlives the policy
  // made here.
  return std::make_shared<const AclPolicy>(acl_table());
}

} // namespace mx::app
