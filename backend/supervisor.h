// The supervisor thread's run: start the backend, wait until it answers, then point
// the main window at it, or tell the user why not.
#pragma once

#include "backend/backend_log.h"
#include "backend/discovery.h"
#include "backend/report.h"
#include "backend/slot.h"
#include "platform/result.h"
#include "shell/web_window.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace mx::backend {

inline constexpr int kMaxAttempts = 3;
inline constexpr std::chrono::seconds kAttemptDeadline{20};

struct SuperviseOptions {
  Texts texts;
  // The application folder as find_app_dir() told it; a failure there is the
  // start's failure.
  Result<std::string> app_dir = Error{"no application folder given"};
  std::chrono::steady_clock::duration deadline = kAttemptDeadline;
  std::FILE* err = stderr;         // where the hand-over and failure lines go
  std::string state_dir = {};      // the profile folder, where the port is kept; empty: none
  std::shared_ptr<BackendLog> log; // never null
  // Told the backend's origin ("http://127.0.0.1:PORT") just before the window is
  // pointed at it.
  std::function<void(const std::string& origin)> on_origin = {};
  // The login folder the backend is told (commands::login_profile_dir); empty: none.
  std::string login_dir = {};
  // A secret for the run (kTokenEnv) that the probes carry, and the window's
  // first request when the backend says it takes it (kTokenTakenHeader). Only
  // where the window shows the pages itself: a browser that is handed the
  // address could not keep it.
  bool with_token = false;
};

// How long a failed start waits for the end of the stopped backend's output.
inline constexpr std::chrono::milliseconds kOutputEndWait{2000};

// "http://127.0.0.1:PORT"
std::string backend_origin(std::uint16_t port);

// "http://127.0.0.1:PORT/"
std::string backend_address(std::uint16_t port);

// The query parameter of the first page's address that carries the token.
inline constexpr std::string_view kTokenParam = "quarn_token";

// Writes "<name> http://127.0.0.1:PORT/" to `err`, then navigates the window
// there, with `token` (never written) as kTokenParam when there is one. Fails
// only when the window refuses the request.
Result<void> hand_over(std::string_view name, std::uint16_t port, shell::WebWindow& window,
                       std::FILE* err = stderr, std::string_view token = {});

// The body of the supervisor thread. Up to three attempts; only a time-out or an
// exit of the backend leads to another. Ends silently once the slot is closed.
// True when the backend was handed over.
bool supervise_backend(std::shared_ptr<BackendSlot> slot, std::shared_ptr<shell::WebWindow> window,
                       SuperviseOptions options = {});

inline constexpr std::chrono::milliseconds kExitPoll{500};

// After the hand-over: waits for the backend to end on its own and then tells
// the user (texts.exited), which reaps it too. Ends silently once the slot is
// closed or emptied or the window is closed.
void watch_backend(BackendSlot& slot, shell::WebWindow& window, const Texts& texts,
                   std::chrono::milliseconds poll = kExitPoll);

} // namespace mx::backend
