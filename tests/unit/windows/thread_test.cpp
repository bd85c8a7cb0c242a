// The start-up thread with a chosen stack size.
#include "platform/thread.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Touches `bytes` of stack in one frame; with the default 1 MiB main-thread
// reservation this would overflow.
__attribute__((noinline)) int use_stack(std::size_t bytes) {
  volatile char* buf = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (std::size_t i = 0; i < bytes; i += 4096)
    buf[i] = static_cast<char>(i);
  return buf[bytes - 4096];
}

TEST(WindowsThread, RunsOnAnotherThreadWithTheStackAskedFor) {
  const DWORD caller = GetCurrentThreadId();
  DWORD ran_on = caller;
  int touched = -1;
  auto r = mx::platform::run_on_thread_with_stack(8u << 20, [&] {
    ran_on = GetCurrentThreadId();
    touched = use_stack(6u << 20);
    // The reservation of this thread's stack, from its limits.
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    EXPECT_GE(high - low, 8u << 20);
  });
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(touched, 0); // reached the deepest page and came back
}

} // namespace
