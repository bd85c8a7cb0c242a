// The processes of a child's tree, for telling our backend's sockets from others'.
#pragma once

#include <vector>

namespace mx::platform {

// `root` and every process descended from it, as the system shows them now. On
// Linux the members of the process group that `root` leads count too, so that a
// helper that lost its parent is still found. Empty when `root` does not exist.
std::vector<long> process_tree(long root);

} // namespace mx::platform
