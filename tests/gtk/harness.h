// In-process harness for the GTK shell: runs the shell with the launcher's own
// options and drives a test body from inside its loop.
#pragma once

#include "app/app.h"
#include "app/identity.h"
#include "backend/discovery.h"
#include "platform/paths.h"
#include "shell/gtk/native.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace mx::test {

using namespace std::chrono_literals;

// Spins the UI thread's main context until `done` holds or `limit` passes.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

// Evaluates `script` in the page and returns the result as JSON text, or
// "error: <message>" when it threw. Spins the main context meanwhile.
std::string js(WebKitWebView* view, const std::string& script);

// Runs `body` as an async function in the page world and awaits its promise:
// the result as JSON text, or "error: <message>" when it threw or rejected.
std::string js_async(WebKitWebView* view, const std::string& body);

// Waits until the page answers document.readyState == "complete" at `uri`.
bool wait_for_page(WebKitWebView* view, const std::string& uri,
                   std::chrono::milliseconds limit = 30s);

inline constexpr char kStartUri[] = "marlowix://localhost/index.html";

// The start page's status line, as JSON text.
inline std::string status_text(WebKitWebView* view) {
  return js(view, "document.getElementById('status').textContent");
}

struct RunRecord {
  int ready_calls = 0;
  bool window_visible_at_ready = false;
  // "rrggbb" that the display showed inside the window when the ready hook ran,
  // before the event loop had drawn anything; empty when it could not be read.
  std::string colour_at_ready;
  int exit_hook_calls = 0;
  bool window_gone_at_exit = false;
  int exit_code = -1;
};

using Window = std::shared_ptr<shell::WebWindow>;

struct Options {
  // The backend's origin the window shows: learned, as the supervisor tells it,
  // from the first http address the test navigates to.
  std::shared_ptr<shell::BackendOrigin> backend = std::make_shared<shell::BackendOrigin>();
  shell::Options shell =
      app::app_options(app::login_dir(backend::find_app_dir(app::backend_texts().app_dir_unknown),
                                      platform::profile_dir(app::kProfileId)),
                       backend);
  // The body ends the run itself; the harness only stops a run that hangs.
  bool body_ends_run = false;
  // The window moved to the screen's corner at once, clear of the centred
  // windows of tests running beside it on one display.
  bool corner = false;
  // Runs inside the ready hook, before the loop has turned once: the start page
  // has not loaded yet.
  std::function<void(Window)> on_ready;
  // Runs in the exit hook, after it is recorded.
  std::function<void()> on_exit;
};

// Runs the shell; `body` runs on the UI thread once the ready hook has returned.
// The run ends with a window close after the body returns, unless the body
// ends it itself (Options::body_ends_run).
RunRecord run_app(Options options, std::function<void(Window, WebKitWebView*)> body);

// Closes the window as a window manager does (a delete event).
void close_window();

// The fresh, private data folders every test runs with.
void use_private_data_dirs();

} // namespace mx::test
