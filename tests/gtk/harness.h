// In-process harness for the GTK shell: builds the launcher's own context, runs
// the event loop and drives a test body from inside it.
#pragma once

#include "app/app.h"
#include "shell/gtk/native.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
bool wait_for_page(WebKitWebView* view, const std::string& uri);

struct RunRecord {
  int setup_calls = 0;
  bool window_existed_at_setup = false;
  bool window_visible_at_setup = false;
  std::vector<shell::RunEvent> events;
  int exit_code = -1;
};

struct Options {
  shell::Context context = app::assemble_context();
  std::vector<shell::Plugin> plugins;
  shell::CommandHandler handler;
  // The body ends the run itself; the harness only stops a run that hangs.
  bool body_ends_run = false;
  // Runs on the UI thread for every run event, after it is recorded.
  std::function<void(shell::RunEvent)> on_event;
};

// Builds and runs the application; `body` runs on the UI thread once the setup
// hook has returned. The run ends with exit(0) after the body returns, unless
// the body ends it itself (Options::body_ends_run).
RunRecord run_app(Options options, std::function<void(shell::App&, WebKitWebView*)> body);

// The fresh, private data folders every test runs with.
void use_private_data_dirs();

} // namespace mx::test
