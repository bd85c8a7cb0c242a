// Page commands of the launcher's own: dispatch and the login-profile clearing.
#pragma once

#include "shell/shell.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mx::commands {

inline constexpr std::string_view kClearLoginCommand = "dramabox_clear_login";
// Allowed by the access policy, served by no handler.
inline constexpr std::string_view kLoginCommand = "dramabox_login";

using Job = std::function<void()>;

// A job that runs at most once at a time, on a thread of its own. A call that
// arrives while a run is under way joins that run; every call is answered when
// the run it joined ends: null, or the job's failure text when it ended
// abnormally. Copies share the one job.
class SharedJob {
public:
  explicit SharedJob(Job job);
  void join(shell::Responder responder) const;

private:
  struct State;
  static void run(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// Takes only kClearLoginCommand (exact bytes) and joins it to the one clearing
// job of this executable's folder. Returns at once. Any other name is not taken
// (false).
bool handle_page_command(shell::Invoke& call);

// The same with another job in place of clearing the profile (tests).
bool handle_page_command_with(shell::Invoke& call, const SharedJob& job);

using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds ms);

inline constexpr int kClearAttempts = 10;
inline constexpr std::chrono::milliseconds kClearRetryPause{200};

// <app_dir>/cache/dramabox/webview
std::string login_profile_dir(const std::string& app_dir);

// Removes the login-profile folder: up to kClearAttempts removals with a pause of
// kClearRetryPause after each failed one; ends at once when the folder's status
// cannot be read (links followed). Never reports: what it cannot remove stays.
void clear_login_profile(const std::string& app_dir, const Sleeper& sleep = sleep_for);

} // namespace mx::commands
