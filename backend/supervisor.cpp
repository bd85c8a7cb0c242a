#include "backend/supervisor.h"

#include "backend/launch.h"
#include "backend/probe.h"
#include "backend/report.h"

#include <thread>

namespace mx::backend {

std::string backend_address(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

Result<void> hand_over(std::uint16_t port, shell::WebWindow& window, std::FILE* err) {
  const auto address = backend_address(port);
  std::fprintf(err, "Marlowix %s\n", address.c_str());
  std::fflush(err);
  return window.navigate(address);
}

bool supervise_backend(std::shared_ptr<BackendSlot> slot, std::shared_ptr<shell::WebWindow> window,
                       SuperviseOptions options) {
  auto fail = [&](std::string_view text) {
    // A closing window has no one left to tell, and its refusals are no failure:
    // the window goes before the exit event closes the slot.
    if (!slot->closed() && !window->closed())
      report_failure(*window, text, options.err);
    return false;
  };

  // Never another folder in its place: the backend and the login data there are
  // someone else's.
  if (!options.app_dir)
    return fail(options.app_dir.error().text);
  const std::string& dir = *options.app_dir;

  std::string failure(kStartTimedOutText);
  for (int attempts = 0;;) {
    const auto port = pick_port(options.state_dir);
    if (!port)
      return fail(no_free_port_text(port.error()));
    const auto program = find_python(dir);
    const auto ui_dir = web_ui_dir(dir);
    if (!web_ui_built(ui_dir))
      return fail(kWebUiNotBuiltText);
    const auto launched = slot->launch(launch_plan(program, dir, ui_dir, *port));
    if (!launched)
      return fail(cannot_start_text(launched.error()));
    if (*launched == Launched::Closed)
      return false; // the exit event came first; nothing of this launch is left running

    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    ++attempts;
    const auto outcome = wait_for_backend(*port, deadline, *slot);
    switch (outcome.kind) {
    case WaitOutcome::Kind::Ready:
      if (auto handed = hand_over(*port, *window, options.err); !handed)
        return fail(handed.error().text);
      return true;
    case WaitOutcome::Kind::Stopped:
      return false;
    case WaitOutcome::Kind::Exited:
      failure = backend_exited_text(outcome.status);
      break;
    case WaitOutcome::Kind::TimedOut:
      break;
    }
    slot->kill_backend();
    if (attempts == kMaxAttempts)
      return fail(failure);
  }
}

void watch_backend(BackendSlot& slot, shell::WebWindow& window, std::chrono::milliseconds poll) {
  for (;;) {
    if (window.closed())
      return;
    const auto held = slot.state();
    if (held.kind == SlotState::Kind::Ended) {
      (void)window.show_status(backend_exited_text(held.status));
      return;
    }
    if (held.kind != SlotState::Kind::Running)
      return;
    std::this_thread::sleep_for(poll);
  }
}

} // namespace mx::backend
