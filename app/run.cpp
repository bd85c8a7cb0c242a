#include "app/app.h"

#include "backend/discovery.h"
#include "backend/slot.h"
#include "backend/supervisor.h"
#include "platform/stdio.h"
#include "prereq/webview2.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace mx::app {

namespace {

// How long the exit waits for the program's last lines to reach standard error.
constexpr std::chrono::milliseconds kLineDrain{250};

} // namespace

void run_application() {
  // Before anything opens a descriptor that could take a closed stream's number.
  platform::ensure_standard_streams();
  platform::route_standard_streams();
  // The hand-over and failure lines end in a line feed on every system.
  platform::use_binary_stderr();
  const std::string dir = backend::app_dir();
  prereq::ensure_webview2_runtime(dir);

  auto slot = std::make_shared<backend::BackendSlot>();
  shell::Hooks hooks;
  hooks.on_ready = [slot, dir](std::shared_ptr<shell::WebWindow> main) {
    backend::SuperviseOptions options;
    options.app_dir = dir;
    // A standard error nobody reads must never hold up the supervisor.
    options.err = platform::line_stream();
    try {
      std::thread([slot, main, options] {
        backend::supervise_backend(slot, main, options);
      }).detach();
    } catch (const std::system_error& e) {
      shell::fatal(std::string("unable to start the backend supervisor: ") + e.what());
    }
  };
  // Closing also shuts the slot, so a backend the supervisor starts a moment
  // later is stopped at once instead of outliving the window.
  hooks.on_exit = [slot] { slot->close_and_kill(); };
  const int code = shell::run(app_options(), std::move(hooks));

  // Threads that were never joined may still be running: leave without
  // running destructors under them. Nothing waits on a standard stream without
  // a bound: a pipe nobody reads must not keep the program alive.
  platform::drain_line_stream(kLineDrain);
  std::_Exit(code);
}

} // namespace mx::app
