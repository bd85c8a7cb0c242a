// Threads whose stack size we choose; std::thread cannot set one.
#pragma once

#include "platform/result.h"

#include <cstddef>
#include <functional>

namespace mx::platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to end.
// Fails, without running `fn`, when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn);

} // namespace mx::platform
