// What commands.cpp builds the clearing command from, open to its tests: the
// shared job, dispatch with another job, and the removal with its own pause.
#pragma once

#include "commands/commands.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace mx::commands {

using Job = std::function<Result<void>()>;

// A job that runs at most once at a time, on a thread of its own. A call that
// arrives while a run is under way joins that run; every call is answered when
// the run it joined ends: null, or the job's failure text when it failed or
// ended abnormally. Copies share the one job.
class SharedJob {
public:
  explicit SharedJob(Job job);
  void join(shell::Responder responder) const;

private:
  struct State;
  static void run(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// handle_page_command with another job in place of clearing the profile.
bool handle_page_command_with(shell::Invoke& call, const SharedJob& job);

using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds ms);

inline constexpr int kClearAttempts = 10;
inline constexpr std::chrono::milliseconds kClearRetryPause{200};

// Removes the login folder `target`: up to kClearAttempts removals with a pause
// of kClearRetryPause after each failed one; ends at once when there is no such
// entry (links followed). When the folder is still there, or cannot be looked
// at, after the attempts, fails with the last removal's error: what it cannot
// remove stays.
Result<void> clear_login_profile(const std::string& target, const Sleeper& sleep = sleep_for);

} // namespace mx::commands
