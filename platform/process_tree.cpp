/*
 * Indexes the table by parent id, then walks it breadth first from the root, with one vector as
 * both queue and result.
 */
#include "platform/process_links.h"

#include <map>
#include <set>

namespace mx::platform {

std::vector<long> descendants_of(long root, const std::vector<ProcessLink>& table) {
  std::multimap<long, long> children;
  bool found = false;
  for (const auto& link : table) {
    children.emplace(link.ppid, link.pid);
    found = found || link.pid == root;
  }
  if (!found)
    return {};
  std::vector<long> tree{root};
  std::set<long> seen{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    // `seen` ends cycles: if 5 and 7 name each other as parent, root 5 gives {5, 7}.
    for (auto it = first; it != last; ++it)
      if (it->second != 0 && seen.insert(it->second).second)
        tree.push_back(it->second);
  }
  return tree;
}

} // namespace mx::platform
