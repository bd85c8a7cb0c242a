#include "platform/process_tree.h"

#include <windows.h>

#include <tlhelp32.h>

#include <map>
#include <set>

namespace mx::platform {

std::vector<long> process_tree(long root) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return {};
  std::multimap<long, long> children;
  bool found = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    const long pid = static_cast<long>(entry.th32ProcessID);
    children.emplace(static_cast<long>(entry.th32ParentProcessID), pid);
    found = found || pid == root;
  }
  CloseHandle(snapshot);
  if (!found)
    return {};
  // Parent ids are not cleared when a parent ends and may be reused: the seen set
  // keeps a reused id from looping.
  std::vector<long> tree{root};
  std::set<long> seen{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it)
      if (it->second != 0 && seen.insert(it->second).second)
        tree.push_back(it->second);
  }
  return tree;
}

} // namespace mx::platform
