// The supervisor thread's run: start the backend, wait until it answers, then point
// the main window at it, or tell the user why not.
#pragma once

#include "backend/backend_log.h"
#include "backend/slot.h"
#include "platform/result.h"
#include "shell/web_window.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace mx::backend {

inline constexpr int kMaxAttempts = 3;
inline constexpr std::chrono::seconds kAttemptDeadline{20};

struct SuperviseOptions {
  std::string app_dir; // empty: the executable's directory
  std::chrono::steady_clock::duration deadline = kAttemptDeadline;
  std::FILE* err = stderr;         // where the hand-over and failure lines go
  std::shared_ptr<BackendLog> log; // null: shared_backend_log()
};

// How long a failed start waits for the end of the stopped backend's output.
inline constexpr std::chrono::milliseconds kOutputEndWait{2000};

// "http://127.0.0.1:PORT/"
std::string backend_address(std::uint16_t port);

// Writes "Marlowix http://127.0.0.1:PORT/" to `err`, then navigates the window
// there. Fails only when the window refuses the request.
Result<void> hand_over(std::uint16_t port, shell::WebWindow& window, std::FILE* err = stderr);

// The body of the supervisor thread. Up to three attempts; only a time-out or an
// exit of the backend leads to another. Ends silently once the slot is closed.
void supervise_backend(std::shared_ptr<BackendSlot> slot, std::shared_ptr<shell::WebWindow> window,
                       SuperviseOptions options = {});

} // namespace mx::backend
