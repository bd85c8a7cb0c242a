/*
 * Takes a fresh snapshot of /proc on each listing: pid, parent and start time per process. The
 * child and descendant lookups filter that snapshot, while the tree mark reads a single stat
 * entry. Nothing is cached, so a result may be out of date once returned.
 */
#include "platform/process_tree.h"

#include "platform/process_links.h"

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
bool read_stat(long pid, ProcessEntry& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat))
    return false;
  // The last parenthesis ends comm even if the name holds one: "7 (a) b) S 1" leaves " S 1".
  const auto close = stat.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream rest(stat.substr(close + 1));
  std::string state, skipped;
  out.pid = pid;
  if (!(rest >> state >> out.ppid))
    return false;
  // Fields 5 to 21, then the start time.
  for (int field = 5; field <= 21; ++field)
    rest >> skipped;
  // A line cut short leaves start at 0 and still succeeds; tree_mark treats 0 as unreadable.
  rest >> out.start;
  return true;
}

} // namespace

std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> all;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      ProcessEntry entry;
      // Names not wholly numeric are skipped, as is a process that ended since readdir.
      if (pid > 0 && *end == '\0' && read_stat(pid, entry))
        all.push_back(entry);
    }
    ::closedir(dir);
  }
  return all;
}

std::string tree_mark(long keeper_pid) {
  ProcessEntry e;
  if (!read_stat(keeper_pid, e) || e.start == 0)
    return {};
  // Pid 42 started at tick 900 gives "42.900".
  return std::to_string(keeper_pid) + "." + std::to_string(e.start);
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
  std::vector<ProcessLink> table;
  for (const auto& e : linux_os::process_table())
    table.push_back({e.pid, e.ppid});
  return descendants_of(root, table);
}

} // namespace mx::platform
