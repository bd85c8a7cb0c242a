// Test seam of the backend slot; production code never includes this.
#pragma once

namespace mx::backend::testing {

// Runs `hook` in every launch between the creation of the process and its
// record, to widen that gap; nullptr removes it.
void set_launch_gap_hook(void (*hook)());

} // namespace mx::backend::testing
