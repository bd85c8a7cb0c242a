// One-way pipes that carry a child's output to the launcher.
#pragma once

#include "platform/handle.h"
#include "platform/result.h"

#include <cstddef>

namespace mx::platform {

// Owns one end of a pipe. Neither end is inherited by a child unless spawn
// hands the write end over (LaunchPlan::output).
using PipeEnd = Owned<close_handle>;

struct Pipe {
  PipeEnd read;
  PipeEnd write;
};

Result<Pipe> make_pipe();

// Waits for bytes and reads at most `size` of them; 0 once every write end is
// closed.
Result<std::size_t> read_pipe(const PipeEnd& end, char* buf, std::size_t size);

} // namespace mx::platform
