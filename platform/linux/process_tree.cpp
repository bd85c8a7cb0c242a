#include "platform/process_tree.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace mx::platform {

namespace {

struct Entry {
  long pid = 0, ppid = 0, pgid = 0;
};

// "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
bool read_stat(long pid, Entry& out) {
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
  return static_cast<bool>(rest >> state >> out.ppid >> out.pgid);
}

} // namespace

std::vector<long> process_tree(long root) {
  std::vector<Entry> all;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      Entry entry;
      if (pid > 0 && *end == '\0' && read_stat(pid, entry))
        all.push_back(entry);
    }
    ::closedir(dir);
  }
  std::multimap<long, long> children;
  std::vector<long> tree;
  std::set<long> seen;
  for (const auto& e : all) {
    children.emplace(e.ppid, e.pid);
    if ((e.pid == root || e.pgid == root) && seen.insert(e.pid).second)
      tree.push_back(e.pid);
  }
  if (!seen.count(root))
    return {};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it)
      if (seen.insert(it->second).second)
        tree.push_back(it->second);
  }
  return tree;
}

} // namespace mx::platform
