#include "commands/commands.h"

#include "backend/discovery.h"
#include "platform/fs.h"

#include <exception>
#include <thread>

namespace mx::commands {

void sleep_for(std::chrono::milliseconds ms) {
  std::this_thread::sleep_for(ms);
}

std::string login_profile_dir(const std::string& app_dir) {
  return platform::join(platform::join(platform::join(app_dir, "cache"), "dramabox"), "webview");
}

void clear_login_profile(const std::string& app_dir, const Sleeper& sleep) {
  const std::string target = login_profile_dir(app_dir);
  for (int attempt = 0; attempt < kClearAttempts; ++attempt) {
    if (!platform::exists(target))
      return;
    if (platform::remove_folder_tree(target))
      return;
    sleep(kClearRetryPause);
  }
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

bool handle_page_command_with(shell::Invoke& call, Job job) {
  if (call.command != kClearLoginCommand)
    return false;
  // The arguments are not read. The caller's thread only starts the work.
  auto run = [responder = call.responder, job = std::move(job)] {
    std::exception_ptr failure;
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      responder.reject(failure_text(failure));
    else
      responder.resolve("null");
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (...) {
    call.responder.reject(failure_text(std::current_exception()));
  }
  return true;
}

bool handle_page_command(shell::Invoke& call) {
  return handle_page_command_with(call, [] { clear_login_profile(backend::app_dir()); });
}

} // namespace mx::commands
