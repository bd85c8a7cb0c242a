// The window shell: the least the launcher needs from a desktop web-view window.
// Built from a compiled-in Context, run with hooks; one main window. The GTK
// implementation lives in shell/gtk, the Win32 one in shell/windows.
#pragma once

#include "platform/result.h"
#include "shell/page_call.h"
#include "shell/web_window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace mx::shell {

// ---- compiled-in description ---------------------------------------------

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Identity {
  std::string product_name; // the Windows start page's heading when the page has none
  std::string identifier;   // reverse-domain form; names the browsing profile's folder
  std::string package_name; // the program's name; the Linux window class follows it
};

enum class Theme { System, Light, Dark };

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url; // relative: answered from the asset table
  bool create = true;
  double width = 800, height = 600;
  bool center = false;
  bool decorations = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool maximized = false, fullscreen = false;
  bool visible = true, focus = true, focusable = true;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, skip_taskbar = false;
  Theme theme = Theme::System;
  Rgba background{255, 255, 255, 255};
  bool devtools = false;
  bool scripts = true;
  bool incognito = false;
};

struct Icon {
  unsigned width = 0, height = 0;
  std::span<const std::uint8_t> rgba; // rows top to bottom, R G B A
};

struct Asset {
  std::string key;  // "/index.html"
  std::string mime; // "text/html"
  std::span<const std::uint8_t> bytes;
};

struct Context {
  Identity identity;
  WindowConfig window; // the one window
  Icon window_icon;
  std::vector<Asset> assets;
  std::shared_ptr<const AccessPolicy> policy;
};

// ---- the running application ---------------------------------------------

// The engine's settings that the setup hook switches off.
class WebViewSettings {
public:
  virtual ~WebViewSettings() = default;
  virtual Result<void> set_default_context_menus_enabled(bool on) = 0;
  virtual Result<void> set_dev_tools_enabled(bool on) = 0;
  virtual Result<void> set_status_bar_enabled(bool on) = 0;
  // Fails when the engine offers no such switch.
  virtual Result<void> set_browser_accelerator_keys_enabled(bool on) = 0;
};

enum class RunEvent { Ready, ExitRequested, Exit };

class App {
public:
  struct Impl; // defined by each shell, for its own sources only
  App() = default;

  // Managed state, found again by type.
  template <class T> void manage(std::shared_ptr<T> value) {
    manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T> std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }

  // The window with this label, or null.
  std::shared_ptr<WebWindow> get_window(std::string_view label) const;

  // Runs `fn` on the UI thread against the window's web-view settings.
  Result<void> with_webview(std::string_view label, std::function<void(WebViewSettings&)> fn) const;

  // Ends the event loop with `code`, from any thread.
  void exit(int code) const;

  // Runs the event loop; returns its exit code after the Exit event was handled.
  int run(std::function<void(App&, RunEvent)> on_event);

private:
  friend class Builder; // the one maker of an App
  explicit App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<Impl> impl_;
};

class Builder {
public:
  Builder& plugin(Plugin plugin);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(std::function<Result<void>(App&)> hook);
  Result<App> build(Context context);

private:
  std::vector<Plugin> plugins_;
  CommandHandler handler_;
  std::function<Result<void>(App&)> setup_;
};

// Writes `report` to stderr and ends the process at once, abnormally, running
// no clean-up.
[[noreturn]] void fatal(std::string_view report);

} // namespace mx::shell
