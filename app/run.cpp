#include "app/app.h"

#include "app/identity.h"
#include "backend/discovery.h"
#include "backend/slot.h"
#include "backend/supervisor.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "platform/stdio.h"
#include "prereq/webview2.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace mx::app {

namespace {

// The log of the whole run, opened where it is first used: off the UI thread.
std::shared_ptr<backend::BackendLog> run_log(const backend::Texts& texts) {
  static const auto state = platform::user_state_dir();
  static const auto log = std::make_shared<backend::BackendLog>(
      state ? platform::join(platform::join(*state, kProfileId), kLogFolder) : "",
      platform::line_stream(), backend::LogLimits{}, texts.log_unwritable);
  return log;
}

} // namespace

void run_application() {
  // Before anything opens a descriptor that could take a closed stream's number.
  platform::ensure_standard_streams();
  // The hand-over and failure lines end in a line feed on every system.
  platform::use_binary_stderr();
  const auto texts = backend_texts();
  // Looked up once and passed on: the supervisor, the page commands and the
  // runtime check all act on this folder, or on none.
  const auto dir = backend::find_app_dir(texts.app_dir_unknown);
  // The backend's origin for this run: told by the supervisor at the hand-over,
  // read by the access policy.
  const auto origin = std::make_shared<shell::BackendOrigin>();
  const auto profile = platform::profile_dir(kProfileId);
  const auto login = login_dir(dir, profile);
  shell::Options options = app_options(login, origin);
  // One instance per profile: a later start hands over to the first and leaves.
  // A profile that cannot be used costs the hand-over, never the start.
  std::optional<platform::InstanceGuard> instance;
  std::string alone = profile ? "" : profile.error().text;
  if (profile) {
    auto claimed = platform::claim_instance(*profile);
    if (!claimed) {
      std::fprintf(stderr, "%s: %s\n", kAppName, claimed.error().text.c_str());
      std::_Exit(1);
    }
    if (!claimed->first())
      std::_Exit(0);
    alone = claimed->alone_reason();
    instance.emplace(std::move(*claimed));
  }
  if (!alone.empty()) {
    alone = kAppName + (kAloneText + alone);
    std::fprintf(stderr, "%s\n", alone.c_str());
  }
  if (dir)
    prereq::ensure_webview2_runtime(*dir);

  auto slot = std::make_shared<backend::BackendSlot>();
  shell::Hooks hooks;
  hooks.on_ready = [&, slot, dir, login, origin](std::shared_ptr<shell::WebWindow> main) {
    if (instance)
      instance->on_present([main](const platform::PresentRequest& request) {
        (void)main->present(request.activation_token);
      });
    backend::SuperviseOptions options;
    options.texts = texts;
    options.app_dir = dir;
    if (profile)
      options.state_dir = *profile; // where the port of the last run is kept
    // The folder the page command clears, told the backend.
    if (login)
      options.login_dir = *login;
    options.with_token = shell::window_shows_pages();
    options.on_origin = [origin](const std::string& address) { (void)origin->learn(address); };
    // A standard error nobody reads must never hold up the supervisor.
    options.err = platform::line_stream();
    // Whatever stops the supervisor early, the backend goes and the window says why.
    auto give_up = [slot, main, texts, err = options.err](const std::string& why) {
      slot->close_and_kill();
      backend::report_failure(texts, *main, texts.cannot_start + why, err);
    };
    try {
      std::thread([slot, main, options, give_up, alone]() mutable {
        try {
          // Off the UI thread, where opening the log may take its time.
          options.log = run_log(options.texts);
          if (!alone.empty())
            options.log->note(alone);
          if (backend::supervise_backend(slot, main, options))
            backend::watch_backend(*slot, *main, options.texts);
        } catch (const std::exception& e) {
          give_up(e.what());
        }
      }).detach();
    } catch (const std::system_error& e) {
      give_up(std::string("unable to start the backend supervisor: ") + e.what());
    }
  };
  // The window gave up on the backend's page: the same lines as a failed start.
  hooks.on_page_lost = [texts](const std::string& status) {
    run_log(texts)->note(texts.failed + status);
    std::fprintf(platform::line_stream(), "%s\n", (texts.failed + status).c_str());
  };
  // Closing also shuts the slot, so a backend the supervisor starts a moment
  // later is stopped at once instead of outliving the window.
  hooks.on_exit = [slot] { slot->close_and_kill(); };
  const int code = shell::run(std::move(options), std::move(hooks));

  // Threads that were never joined may still be running: leave without
  // running destructors under them. Nothing waits on a standard stream without
  // a bound: a pipe nobody reads must not keep the program alive.
  platform::drain_line_stream(platform::kExitLineDrain);
  std::_Exit(code);
}

} // namespace mx::app
