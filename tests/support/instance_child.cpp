// A second process for the single-instance tests:
//   mx_instance_child PROFILE REPORT [WINDOW-CLASS]
// claims PROFILE and appends what happened to REPORT: "first", then one
// "present TOKEN" line per request, until it is killed; or "alone TEXT" when it
// could not claim it, then the same; or "another" and exit 0; or "error TEXT"
// and exit 1.
#include "platform/instance.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex report_mutex;

void report(const char* path, const std::string& line) {
  std::lock_guard guard(report_mutex);
  if (std::FILE* f = std::fopen(path, "ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  const char* out = argv[2];
  mx::platform::InstanceOptions options;
  if (argc >= 4)
    options.window_class = argv[3];
  auto guard = mx::platform::claim_instance(argv[1], options);
  if (!guard) {
    report(out, "error " + guard.error().text);
    return 1;
  }
  if (!guard->first()) {
    report(out, "another");
    return 0;
  }
  report(out, guard->alone_reason().empty() ? "first" : "alone " + guard->alone_reason());
  guard->on_present([out](const mx::platform::PresentRequest& request) {
    report(out, "present " + request.activation_token);
  });
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}
