// Child processes for tests on POSIX: a shell script as a child, and the
// process-table checks that show none was left behind.
#pragma once

#include "platform/process.h"

#include "tests/support/printers.h"

#include <string>
#include <vector>

namespace mx::test {

// `sh -c script`: its plan, and started (a failure to start fails the running
// test).
platform::LaunchPlan sh_plan(const std::string& script);
platform::Process spawn_sh(const std::string& script);

// The parent pid of `pid`, or 0 when there is no such process.
long parent_of(long pid);

// Every process, running or a zombie, whose parent is this test process.
std::vector<long> own_children();

} // namespace mx::test
