#include "platform/process_tree.h"

#include "platform/linux/process_table.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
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
  const auto close = stat.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  out.pid = pid;
  return static_cast<bool>(rest >> state >> out.ppid);
}

} // namespace

std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> all;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      ProcessEntry entry;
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
  const auto all = linux_os::process_table();
  std::multimap<long, long> children;
  bool found = false;
  for (const auto& e : all) {
    children.emplace(e.ppid, e.pid);
    found = found || e.pid == root;
  }
  if (!found)
    return {};
  std::vector<long> tree{root};
  std::set<long> seen{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it)
      if (seen.insert(it->second).second)
        tree.push_back(it->second);
  }
  return tree;
}

} // namespace mx::platform
