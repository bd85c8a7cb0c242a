// Internals shared by the tree listing and the keeper: who is whose parent now.
#pragma once

#include <string>
#include <vector>

namespace mx::platform::linux_os {

struct ProcessEntry {
  long pid = 0;
  long ppid = 0;
  unsigned long long start = 0; // clock ticks after boot
};

// Every process the system shows, with its parent; what ends while the table is
// read may be missing.
std::vector<ProcessEntry> process_table();

// The processes whose parent is `pid` now.
std::vector<long> children_of(long pid);

// Every process of a contained tree inherits this environment entry from its
// keeper, so what escaped the keeper's reach (a helper in a session of its own,
// a daemon) can still be found once the keeper is gone, unless it cleared its
// environment.
inline constexpr const char* kTreeMarkName = "MARLOWIX_TREE";

// The entry's value for the tree of the keeper `keeper_pid`: its pid and start
// time, which no other process of this boot shares. Readable while the keeper
// runs or is a zombie not yet reaped; empty otherwise.
std::string tree_mark(long keeper_pid);

} // namespace mx::platform::linux_os
