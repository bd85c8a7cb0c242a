#include "backend/launch.h"

#include "platform/net.h"

namespace mx::backend {

Result<std::uint16_t> pick_free_port() {
  return platform::bind_free_loopback_port(kListenBacklog);
}

platform::LaunchPlan launch_plan(const std::string& program, const std::string& app_dir,
                                 const std::string& web_ui_dir, std::uint16_t port) {
  platform::LaunchPlan plan;
  plan.program = program;
  plan.args = {"-m",        "uvicorn", "server.app:app",    "--host",
               "127.0.0.1", "--port",  std::to_string(port)};
  plan.cwd = app_dir;
  plan.env = {
      {"QUARN_STATIC", web_ui_dir},
      {"PYTHONUNBUFFERED", "1"},
      {"QUARN_CATALOG_CACHE", "0"},
  };
  plan.no_window = true;
  // Workers and helpers the backend starts end with it, and all of it with the launcher.
  plan.contained = true;
  return plan;
}

} // namespace mx::backend
