#include "app/app.h"

#include <charconv>

namespace mx::app {

namespace {

constexpr std::string_view kVersion = "0.1.4";

bool take_number(std::string_view& text, unsigned& out) {
  // No sign, no leading zero except "0" itself.
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return false;
  if (text.front() == '0' && text.size() > 1 && text[1] >= '0' && text[1] <= '9')
    return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc())
    return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

} // namespace

std::optional<shell::SemVer> parse_semver(std::string_view text) {
  shell::SemVer v;
  if (!take_number(text, v.major) || text.empty() || text.front() != '.')
    return std::nullopt;
  text.remove_prefix(1);
  if (!take_number(text, v.minor) || text.empty() || text.front() != '.')
    return std::nullopt;
  text.remove_prefix(1);
  if (!take_number(text, v.patch))
    return std::nullopt;
  const auto plus = text.find('+');
  std::string_view pre = text.substr(0, plus);
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty())
      return std::nullopt;
  }
  if (!pre.empty()) {
    if (pre.front() != '-' || pre.size() == 1)
      return std::nullopt;
    v.pre_release = std::string(pre.substr(1));
  }
  return v;
}

shell::Identity app_identity() {
  shell::Identity id;
  id.product_name = "Marlowix";
  id.version = std::string(kVersion);
  id.semver = parse_semver(kVersion).value_or(shell::SemVer{});
  id.identifier = "com.marlowix.desktop";
  id.package_name = "marlowix";
  id.description = "Marlowix desktop shell";
  id.authors = {"marlowix-dev"};
  return id;
}

shell::WindowConfig main_window_config() {
  shell::WindowConfig w;
  w.label = "main";
  w.title = "Marlowix";
  w.url = "index.html";
  w.create = true;
  w.width = 1080.0;
  w.height = 800.0;
  w.center = true;
  w.keep_inside_work_area = false;
  w.decorations = true;
  w.shadow = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.maximized = false;
  w.fullscreen = false;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.transparent = false;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.theme = shell::Theme::Dark;
  w.background = {54, 54, 54, 255};
  w.devtools = false;
  w.zoom_hotkeys = false;
  w.drag_drop_handled = true;
  w.scripts = true;
  w.incognito = false;
  w.browser_extensions = false;
  w.autofill = true;
  w.https_scheme = false;
  return w;
}

} // namespace mx::app
