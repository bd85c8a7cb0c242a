#include "tests/support/linux/processes.h"
#include "tests/support/children.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace mx::test {

platform::LaunchPlan sh_plan(const std::string& script) {
  platform::LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.args = {"-c", script};
  return plan;
}

platform::Process spawn_sh(const std::string& script) {
  return spawn_or_fail(sh_plan(script));
}

long parent_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat))
    return 0;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  // For "42 (a) b) S 7" the last ')' leaves " S 7", so ppid becomes 7.
  std::string state;
  long ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

std::vector<long> own_children() {
  std::vector<long> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const long pid = std::stol(name);
    // A process that vanished since the listing yields 0, which never equals our own pid.
    if (parent_of(pid) == ::getpid())
      out.push_back(pid);
  }
  return out;
}

} // namespace mx::test
