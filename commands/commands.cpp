#include "commands/commands_internal.h"

#include "platform/fs.h"

#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mx::commands {

void sleep_for(std::chrono::milliseconds ms) {
  std::this_thread::sleep_for(ms);
}

Result<std::string> login_profile_dir(const Result<std::string>& app_dir,
                                      const Result<std::string>& data_dir,
                                      const std::string& folder) {
  if (!app_dir)
    return app_dir.error();
  // Only where nothing of the user's could ever be kept does it move.
  const bool beside = platform::folder_writable(*app_dir);
  if (!beside && !data_dir)
    return Error{"the application folder " + *app_dir +
                 " is read-only and the user's data folder is unknown: " + data_dir.error().text};
  const auto& base = beside ? *app_dir : *data_dir;
  return platform::join(base, folder);
}

Result<void> clear_login_profile(const std::string& target, const Sleeper& sleep) {
  // A folder that cannot even be looked at may still hold the login: only "no
  // such entry" counts as cleared.
  Result<void> removed;
  for (int attempt = 0; attempt < kClearAttempts; ++attempt) {
    const auto there = platform::entry_exists(target);
    if (there && !*there)
      return {};
    removed = platform::remove_folder_tree(target);
    if (removed)
      return {};
    sleep(kClearRetryPause);
  }
  // Gone meanwhile by other hands is gone all the same.
  if (const auto there = platform::entry_exists(target); there && !*there)
    return {};
  return removed.error();
}

namespace {

std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the command's job failed";
  }
}

} // namespace

struct SharedJob::State {
  explicit State(Job j) : job(std::move(j)) {}
  const Job job;
  std::mutex mutex; // guards the two below
  bool running = false;
  std::vector<shell::Responder> joined; // the calls the current run answers

  // Ends the current run: its calls, to be answered outside the lock.
  std::vector<shell::Responder> finish() {
    std::vector<shell::Responder> out;
    std::lock_guard lock(mutex);
    out.swap(joined);
    running = false;
    return out;
  }
};

SharedJob::SharedJob(Job job) : state_(std::make_shared<State>(std::move(job))) {}

void SharedJob::run(const std::shared_ptr<State>& state) {
  std::optional<std::string> failure;
  try {
    if (const auto done = state->job(); !done)
      failure = done.error().text;
  } catch (...) {
    failure = failure_text(std::current_exception());
  }
  for (const auto& responder : state->finish()) {
    if (failure)
      responder.reject(*failure);
    else
      responder.resolve("null");
  }
}

void SharedJob::join(shell::Responder responder) const {
  {
    std::lock_guard lock(state_->mutex);
    state_->joined.push_back(std::move(responder));
    if (state_->running)
      return;
    state_->running = true;
  }
  try {
    std::thread([state = state_] { run(state); }).detach();
  } catch (...) {
    const std::string text = failure_text(std::current_exception());
    for (const auto& r : state_->finish())
      r.reject(text);
  }
}

bool handle_page_command_with(shell::Invoke& call, const SharedJob& job) {
  if (call.command != kClearLoginCommand)
    return false;
  // The arguments are not read. The caller's thread only hands the call over.
  job.join(call.responder);
  return true;
}

shell::CommandHandler make_page_command_handler(Result<std::string> login_dir,
                                                std::string failed_text) {
  // The running thread keeps the job's state alive, also past the handler's end.
  const SharedJob clearing([login_dir = std::move(login_dir), failed_text]() -> Result<void> {
    if (!login_dir)
      return login_dir.error();
    if (auto cleared = clear_login_profile(*login_dir); !cleared)
      return Error{failed_text + *login_dir + "：" + cleared.error().text};
    return {};
  });
  return [clearing](shell::Invoke& call) { return handle_page_command_with(call, clearing); };
}

} // namespace mx::commands
