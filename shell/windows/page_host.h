// The seam between the Win32 window and whatever shows pages in it.
//
// The window shell owns the top-level window, the message loop and the hand-off
// of requests to the UI thread; a PageHost owns the client area. The one host
// built in, NativeStartPage, draws the start page with GDI. A web-engine host
// plugs in here: it creates its view as a child of `parent`, loads the start
// address from the context's assets, routes page calls through the policy,
// plug-ins and command handler in PageHostEnv, and maps the settings switches
// to the engine's. Nothing outside this header and create_page_host() needs to
// change for that.
#pragma once

#include "platform/result.h"
#include "shell/shell.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace mx::shell::win {

// What a host may use; it all outlives the host.
struct PageHostEnv {
  const Context& context;             // identity, window settings, assets, policy
  const std::vector<Plugin>& plugins; // page scripts and their commands
  const CommandHandler& handler;      // the application's page-command handler
  unsigned dpi = 96;                  // the window's DPI at creation
};

class PageHost {
public:
  virtual ~PageHost() = default;

  // Any thread. Whether a request can be carried out at all, so that a refusal
  // reaches the caller instead of being lost on the UI thread. Reads only the
  // host's constant configuration.
  virtual Result<void> check_navigate(std::string_view url) const = 0;
  virtual Result<void> check_eval(std::string_view script) const = 0;

  // UI thread only, after the matching check succeeded.
  virtual void navigate(const std::string& url) = 0;
  virtual void eval(const std::string& script) = 0;
  virtual void resize(int width, int height) = 0;
  virtual void focus() = 0;
  virtual WebViewSettings& settings() = 0;
};

// Creates the host for the main window's client area, showing the start address.
Result<std::unique_ptr<PageHost>> create_page_host(HWND parent, const PageHostEnv& env);

} // namespace mx::shell::win
