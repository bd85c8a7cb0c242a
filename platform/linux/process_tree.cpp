/*
 * Lists processes by walking /proc and reading the parent from each stat line. The child and
 * descendant lookups both work on such a list, read afresh for each call, so an answer can be
 * outdated as soon as it is returned.
 */
#include "platform/process_tree.h"

#include "platform/linux/process_table.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

namespace mx::platform {

namespace linux_os {

namespace {

// "pid (comm) state ppid ...": comm may hold spaces and parentheses.
bool read_stat(long pid, ProcessLink& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat))
    return false;
  // The last ')' ends comm, which may hold one itself: "7 (a) b) S 1" leaves " S 1", so state S
  // and parent 1.
  const auto close = stat.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  out.pid = pid;
  return static_cast<bool>(rest >> state >> out.ppid);
}

} // namespace

std::vector<ProcessLink> process_table() {
  std::vector<ProcessLink> all;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      ProcessLink entry;
      // "self" parses as 0 and is skipped; a process gone since readdir fails read_stat.
      if (pid > 0 && *end == '\0' && read_stat(pid, entry))
        all.push_back(entry);
    }
    ::closedir(dir);
  }
  return all;
}

std::vector<long> children_of(long pid) {
  std::vector<long> children;
  for (const auto& e : process_table())
    if (e.ppid == pid)
      children.push_back(e.pid);
  return children;
}

} // namespace linux_os

std::vector<long> process_tree(long root) {
  return descendants_of(root, linux_os::process_table());
}

} // namespace mx::platform
