#include "backend/supervisor.h"

#include "backend/failure_detail.h"
#include "backend/launch.h"
#include "backend/output_capture.h"
#include "backend/probe.h"
#include "platform/random.h"

#include <thread>

namespace mx::backend {

std::string backend_origin(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

std::string backend_address(std::uint16_t port) {
  return backend_origin(port) + "/";
}

Result<void> hand_over(std::string_view name, std::uint16_t port, shell::WebWindow& window,
                       std::FILE* err, std::string_view token) {
  const auto address = backend_address(port);
  std::fprintf(err, "%.*s %s\n", static_cast<int>(name.size()), name.data(), address.c_str());
  std::fflush(err);
  if (token.empty())
    return window.navigate(address);
  return window.navigate(address + "?" + std::string(kTokenParam) + "=" + std::string(token));
}

bool supervise_backend(std::shared_ptr<BackendSlot> slot, std::shared_ptr<shell::WebWindow> window,
                       SuperviseOptions options) {
  const auto& log = options.log;
  const Texts& texts = options.texts;
  // `why`: the backend's own last word, when the failure is about what it did.
  auto fail = [&](std::string_view text, std::string_view why = {}) {
    // A closing window has no one left to tell, and its refusals are no failure:
    // the window goes before the exit event closes the slot.
    if (!slot->closed() && !window->closed()) {
      log->note(texts.failed + std::string(text));
      report_failure(texts, *window, failure_status_text(text, why, texts.log, log->path()),
                     options.err);
    }
    return false;
  };

  // Never another folder in its place: the backend and the login data there are
  // someone else's.
  if (!options.app_dir)
    return fail(options.app_dir.error().text);
  const std::string& dir = *options.app_dir;
  std::string token;
  if (options.with_token) {
    auto secret = platform::random_hex(kTokenBytes);
    if (!secret)
      return fail(texts.cannot_start + secret.error().text);
    token = std::move(*secret);
  }

  std::string failure = texts.timed_out;
  // From the attempt whose failure text is reported.
  std::string detail;
  for (int attempts = 0;;) {
    const auto port = pick_port(options.state_dir);
    if (!port)
      return fail(texts.no_free_port + port.error().text);
    const auto program = find_python(dir);
    const auto ui_dir = web_ui_dir(dir);
    if (!web_ui_built(ui_dir))
      return fail(texts.ui_not_built);
    auto plan = launch_plan(program, dir, ui_dir, *port, options.login_dir, token);
    const auto output = OutputCapture::start(log);
    if (output)
      plan.output = output->write_end();
    log->start(texts.app_name, *port, program);
    const auto launched = slot->launch(plan);
    if (output)
      output->close_write_end();
    if (!launched) {
      // A bare name the search cannot find: no interpreter anywhere.
      const bool no_python =
          program.find_first_of("/\\") == std::string::npos && !platform::program_found(program);
      return fail(texts.cannot_start + launched.error().text,
                  no_python ? no_python_text(texts, dir) : "");
    }
    if (*launched == Launched::Closed)
      return false; // the exit event came first; nothing of this launch is left running

    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    ++attempts;
    const auto outcome = wait_for_backend(*port, deadline, *slot, token);
    switch (outcome.kind) {
    case WaitOutcome::Kind::Ready:
      if (options.on_origin)
        options.on_origin(backend_origin(*port));
      log->note(texts.app_name + " " + backend_address(*port));
      if (auto handed = hand_over(texts.app_name, *port, *window, options.err,
                                  outcome.token_taken ? token : std::string());
          !handed)
        return fail(handed.error().text);
      return true;
    case WaitOutcome::Kind::Stopped:
      return false;
    case WaitOutcome::Kind::Exited:
      failure = texts.exited + exit_status_text(outcome.status);
      break;
    case WaitOutcome::Kind::TimedOut:
      break;
    }
    slot->kill_backend();
    // With the tree stopped its output ends; the reason goes with the failure
    // text it explains: an exit's, or the last time-out's while none exited.
    if (output && (outcome.kind == WaitOutcome::Kind::Exited || failure == texts.timed_out))
      detail = output->last_line(kOutputEndWait);
    if (attempts == kMaxAttempts)
      return fail(failure, detail);
  }
}

void watch_backend(BackendSlot& slot, shell::WebWindow& window, const Texts& texts,
                   std::chrono::milliseconds poll) {
  for (;;) {
    if (window.closed())
      return;
    const auto held = slot.state();
    if (held.kind == SlotState::Kind::Ended) {
      (void)window.show_status(texts.exited + exit_status_text(held.status));
      return;
    }
    if (held.kind != SlotState::Kind::Running)
      return;
    std::this_thread::sleep_for(poll);
  }
}

} // namespace mx::backend
