/*
 * Puts a failed start into words and delivers them. Exit statuses and the places searched for an
 * interpreter become text that the caller joins into a failure message. report_failure then sends
 * that message to a stream and to the window, with the failed prefix on the stream only.
 */
#include "backend/report.h"

#include "backend/discovery.h"

#include <cinttypes>

namespace mx::backend {

namespace {

// Signal deaths only happen on Linux, so its numbering is the one that matters.
std::string_view signal_name(std::uint32_t signal) {
  // The index is the signal number, so the order matters and the blank entry holds place 0.
  static constexpr std::string_view kNames[] = {
      "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS",
  };
  // Zero and numbers above 31 give an empty name, and the caller then prints the number alone.
  return signal < std::size(kNames) ? kNames[signal] : std::string_view{};
}

} // namespace

std::string exit_status_text(const platform::ExitStatus& status) {
  if (status.kind == platform::ExitStatus::Kind::Signal) {
    auto text = "signal: " + std::to_string(status.value);
    if (auto name = signal_name(status.value); !name.empty())
      text.append(" (").append(name).append(")");
    return text;
  }
  // Windows reports crashes as codes with the top bit set, which are known by their hex form:
  // 3221225477 is shown as 0xc0000005.
  if (status.value < 0x80000000u)
    return "exit code: " + std::to_string(status.value);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%" PRIx32, status.value);
  return std::string("exit code: 0x") + hex;
}

std::string no_python_text(const Texts& texts, const std::string& app_dir) {
  std::string text = texts.no_python;
  for (const auto& path : python_candidates(app_dir))
    text.append("\n").append(path);
  text.append("\n").append(texts.on_path);
  for (const auto& name : platform::python_command_names())
    text.append(" ").append(name);
  return text + "\n" + texts.install;
}

void report_failure(const Texts& texts, shell::WebWindow& window, std::string_view failure,
                    std::FILE* err) {
  std::fprintf(err, "%s\n", (texts.failed + std::string(failure)).c_str());
  std::fflush(err);
  (void)window.show_status(std::string(failure));
}

} // namespace mx::backend
