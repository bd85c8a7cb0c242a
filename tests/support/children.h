// Child processes of tests on every system: started or the test fails, and
// stopped however the test ends.
#pragma once

#include "platform/process.h"

#include <gtest/gtest.h>

#include <vector>

namespace mx::test {

// `plan` started; a failure to start fails the running test and gives an empty
// Process.
inline platform::Process spawn_or_fail(const platform::LaunchPlan& plan) {
  auto child = platform::spawn(plan);
  EXPECT_TRUE(child) << child.error().text;
  return child ? std::move(*child) : platform::Process{};
}

// Stops and reaps `children` at the end of its scope: a failed assertion must
// not leave them running.
struct KillOnExit {
  std::vector<platform::Process>& children;
  ~KillOnExit() {
    for (auto& child : children)
      if (child.valid() && child.terminate())
        (void)child.wait();
  }
};

} // namespace mx::test
