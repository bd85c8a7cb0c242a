// The system interpreter on Windows stays the bare "python": a python3.exe on
// PATH is not taken (it is often the store's placeholder).
#include "backend/discovery.h"
#include "tests/support/env_override.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

namespace mx::backend {
namespace {

TEST(DiscoveryPath, Python3OnPathIsNotTaken) {
  test::TempDir app, bin;
  test::write_file(bin / "python3.exe", "MZ");
  test::EnvOverride path("PATH", bin.path());
  EXPECT_EQ(find_python(app.path()), "python");
}

} // namespace
} // namespace mx::backend
