#include "app/app.h"

#include "backend/discovery.h"
#include "backend/slot.h"
#include "backend/supervisor.h"
#include "commands/commands.h"
#include "platform/stdio.h"
#include "platform/thread.h"
#include "policy/policy.h"
#include "prereq/webview2.h"
#include "shell/opener.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

namespace mx::app {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// How long the exit waits for the program's last lines to reach standard error.
constexpr std::chrono::milliseconds kLineDrain{250};

void register_plugins(shell::Builder& builder) {
  builder.plugin(shell::make_opener_plugin(policy::opener_url_allowed));
}

} // namespace

void configure_main_webview(shell::WebViewSettings& settings) {
  // Each switch on its own: one that fails leaves the others to be tried.
  (void)settings.set_default_context_menus_enabled(false);
  (void)settings.set_dev_tools_enabled(false);
  (void)settings.set_status_bar_enabled(false);
  (void)settings.set_browser_accelerator_keys_enabled(false);
}

Result<void> on_setup(shell::App& app) {
  auto slot = std::make_shared<backend::BackendSlot>();
  app.manage(slot);
  auto main = app.get_window("main");
  if (!main)
    shell::fatal("主窗口");
  (void)app.with_webview("main", configure_main_webview);
  try {
    backend::SuperviseOptions options;
    // A standard error nobody reads must never hold up the supervisor.
    options.err = platform::line_stream();
    std::thread([slot, main, options] {
      backend::supervise_backend(slot, main, options);
    }).detach();
  } catch (const std::system_error& e) {
    shell::fatal(std::string("unable to start the backend supervisor: ") + e.what());
  }
  return {};
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit)
    return;
  // Closing also shuts the slot, so a backend the supervisor starts a moment
  // later is stopped at once instead of outliving the window.
  if (auto slot = app.state<backend::BackendSlot>())
    slot->close_and_kill();
}

void run_application() {
  // Before anything opens a descriptor that could take a closed stream's number.
  platform::ensure_standard_streams();
  platform::route_standard_streams();
  // The hand-over and failure lines end in a line feed on every system.
  platform::use_binary_stderr();
  const std::string dir = backend::app_dir();
  prereq::ensure_webview2_runtime(dir);

  shell::Builder builder;
  register_plugins(builder);

  std::optional<shell::Context> context;
  if (auto started =
          platform::run_on_thread_with_stack(kContextStack, [&] { context = assemble_context(); });
      !started)
    shell::fatal("unable to create thread with 8MiB stack");

  builder.invoke_handler(commands::handle_page_command).setup(on_setup);
  auto app = builder.build(std::move(*context));
  if (!app)
    shell::fatal("error while building the application: " + app.error().text);
  const int code = app->run(on_run_event);

  // Threads that were never joined may still be running: leave without
  // running destructors under them. Nothing waits on a standard stream without
  // a bound: a pipe nobody reads must not keep the program alive.
  platform::drain_line_stream(kLineDrain);
  std::_Exit(code);
}

} // namespace mx::app
