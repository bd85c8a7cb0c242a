// The processes of a child's tree, for telling our backend's sockets from others'.
#pragma once

#include <vector>

namespace mx::platform {

// `root` and every process descended from it, as the system shows them now; empty
// when `root` does not exist. Pass Process::tree_root(): for a contained child
// the process that stops the tree (the Linux keeper, which adopts every orphan),
// so what this lists the stop reaches.
std::vector<long> process_tree(long root);

} // namespace mx::platform
