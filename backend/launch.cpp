/*
 * Settles the loopback port for a launch and builds the command and environment that use it. A
 * port saved in the state folder is parsed, then tried by binding it; a free one stands in when
 * either step yields nothing. The result reaches launch_plan through the caller, which must pass
 * the same number on to whatever probes or opens the backend.
 */
#include "backend/launch.h"

#include "platform/fs.h"
#include "platform/net.h"

namespace mx::backend {

Result<std::uint16_t> pick_free_port() {
  return platform::bind_free_loopback_port(kListenBacklog);
}

std::optional<std::uint16_t> parse_remembered_port(std::string_view text) {
  if (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  // Five digits at most keep the sum below at 99999 or less, so it cannot overflow.
  if (text.empty() || text.size() > 5)
    return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Checked on the number, not the text: "08080" gives 8080 and passes, "80" and "70000" are
  // refused.
  if (value < 1024 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Result<std::uint16_t> pick_port(const std::string& state_dir) {
  if (state_dir.empty())
    return pick_free_port();
  const auto file = platform::join(state_dir, kPortFileName);
  std::optional<std::uint16_t> remembered;
  // An unreadable file and an invalid text both leave this empty, which is what lets the code
  // below write the file anew.
  if (auto text = platform::read_small_file(file, kPortFileMaxBytes))
    remembered = parse_remembered_port(*text);
  if (remembered && platform::try_bind_loopback_port(*remembered, kListenBacklog))
    return *remembered;
  auto port = pick_free_port();
  if (port && !remembered && platform::make_folders(state_dir))
    (void)platform::write_file_atomically(file, std::to_string(*port) + "\n");
  return port;
}

platform::LaunchPlan launch_plan(const std::string& program, const std::string& app_dir,
                                 const std::string& web_ui_dir, std::uint16_t port,
                                 const std::string& login_dir, const std::string& token) {
  platform::LaunchPlan plan;
  plan.program = program;
  plan.args = {"-m",        "uvicorn", "server.app:app",    "--host",
               "127.0.0.1", "--port",  std::to_string(port)};
  plan.cwd = app_dir;
  plan.env = {
      {"QUARN_STATIC", web_ui_dir},
      {"PYTHONUNBUFFERED", "1"},
      {"QUARN_CATALOG_CACHE", "0"},
      // Always set, empty when there is none: never a value inherited from
      // whoever started the launcher, which its requests would not match.
      {kLoginProfileEnv, login_dir},
      {kTokenEnv, token},
  };
  plan.no_window = true;
  // Workers and helpers the backend starts end with it, and all of it with the launcher.
  plan.contained = true;
  return plan;
}

} // namespace mx::backend
