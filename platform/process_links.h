// Internal to platform/: the walk both systems' process_tree make over the
// process table they read.
#pragma once

#include <vector>

namespace mx::platform {

struct ProcessLink {
  long pid = 0;
  long ppid = 0;
};

// `root` and every process descended from it in `table`; empty when `root` is
// not in it. Parent ids may be stale or reused (Windows keeps an ended
// parent's id): a process is listed once, and id 0 never.
std::vector<long> descendants_of(long root, const std::vector<ProcessLink>& table);

} // namespace mx::platform
