// Internals shared by the tree listing and the keeper: who is whose parent now.
#pragma once

#include "platform/process_links.h"

#include <vector>

namespace mx::platform::linux_os {

// Every process the system shows, with its parent; what ends while the table is
// read may be missing.
std::vector<ProcessLink> process_table();

// The processes whose parent is `pid` now.
std::vector<long> children_of(long pid);

} // namespace mx::platform::linux_os
