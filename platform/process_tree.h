// The processes of a child's tree, for telling our backend's sockets from others'.
#pragma once

#include <vector>

namespace mx::platform {

// `root` and every process descended from it, as the system shows them now. Empty
// when `root` does not exist. Pass Process::tree_root(): for a contained child
// that is the process that also stops the tree (on Linux its keeper, which
// adopts every orphan of the tree), so whatever this lists, the tree's stop
// reaches. A process that left an ordinary child's tree is no longer listed.
std::vector<long> process_tree(long root);

} // namespace mx::platform
