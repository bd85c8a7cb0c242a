#include "backend/report.h"

#include "backend/discovery.h"
#include "platform/fs.h"

#include <cinttypes>

namespace mx::backend {

namespace {

// Signal deaths only happen on Linux, so its numbering is the one that matters.
std::string_view signal_name(std::uint32_t signal) {
  static constexpr std::string_view kNames[] = {
      "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS",
  };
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
  if (status.value < 0x80000000u)
    return "exit code: " + std::to_string(status.value);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%" PRIx32, status.value);
  return std::string("exit code: 0x") + hex;
}

std::string backend_exited_text(const platform::ExitStatus& status) {
  return "后台退出了：" + exit_status_text(status);
}

std::string no_free_port_text(const Error& error) {
  return "没有可用端口：" + error.text;
}

std::string cannot_start_text(const Error& error) {
  return "无法启动后台：" + error.text;
}

std::string no_python_text(const std::string& app_dir) {
  std::string text = "没有找到 Python。找过：";
  for (const auto& path : python_candidates(app_dir))
    text.append("\n").append(path);
  text.append("\n程序文件夹和 PATH 中的");
  for (const auto& name : platform::python_command_names())
    text.append(" ").append(name);
  return text + "\n请安装装有 uvicorn 和 starlette 的 Python 3：解压到程序文件夹中的 " +
         platform::join("runtime", "python") +
         "（见 README.txt），\n或装到 PATH 中后执行 python -m pip install uvicorn starlette";
}

std::string failure_line(std::string_view failure) {
  return "后台启动失败：" + std::string(failure);
}

void report_failure(shell::WebWindow& window, std::string_view failure, std::FILE* err) {
  std::fprintf(err, "%s\n", failure_line(failure).c_str());
  std::fflush(err);
  (void)window.show_status(std::string(failure));
}

} // namespace mx::backend
