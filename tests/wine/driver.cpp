// Runs library code from a chosen folder, for tests whose outcome depends on
// where the running executable lies (program search, installer folder):
//   mx_driver prereq                 ensure_webview2_runtime(find_app_dir())
//   mx_driver spawn PROGRAM ARGS...  spawn, wait, and write "exit N" or
//                                    "error TEXT" to MX_DRIVER_REPORT;
//                                    MX_DRIVER_NO_WINDOW=1 sets the flag
#include "app/identity.h"
#include "backend/discovery.h"
#include "platform/process.h"
#include "prereq/webview2.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "prereq") {
    const auto dir = mx::backend::find_app_dir(mx::app::backend_texts().app_dir_unknown);
    if (!dir) {
      std::fprintf(stderr, "%s\n", dir.error().text.c_str());
      return 1;
    }
    mx::prereq::ensure_webview2_runtime(*dir);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "spawn") {
    mx::platform::LaunchPlan plan;
    plan.program = argv[2];
    for (int i = 3; i < argc; ++i)
      plan.args.push_back(argv[i]);
    const char* no_window = std::getenv("MX_DRIVER_NO_WINDOW");
    plan.no_window = no_window && std::string(no_window) == "1";
    std::string outcome;
    auto child = mx::platform::spawn(plan);
    if (!child) {
      outcome = "error " + child.error().text;
    } else if (auto status = child->wait()) {
      outcome = "exit " + std::to_string(status->value);
    } else {
      outcome = "error " + status.error().text;
    }
    const char* report = std::getenv("MX_DRIVER_REPORT");
    if (FILE* f = report ? std::fopen(report, "wb") : nullptr) {
      std::fputs(outcome.c_str(), f);
      std::fclose(f);
    }
    return 0;
  }
  return 2;
}
