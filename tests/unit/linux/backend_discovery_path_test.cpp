// The system interpreter on Linux: Debian has "python3" and no "python", so
// "python3" is searched first once nothing is found beside the executable.
#include "backend/discovery.h"
#include "tests/support/env_override.h"
#include "tests/support/files.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mx::backend {
namespace {

namespace fs = std::filesystem;

// One layout of a single PATH folder and the result find_python must give for it when the
// application folder is empty.
struct OnPath {
  const char* what;
  std::vector<std::string> executables; // in the PATH folder
  std::vector<std::string> others;      // plain files that are not executable
  std::vector<std::string> folders;
  // A bare name, not the path of the file in the PATH folder. "python" is also the answer when
  // nothing is found.
  std::string want;
};

TEST(DiscoveryPath, Python3ComesBeforePython) {
  const OnPath cases[] = {
      {"nothing", {}, {}, {}, "python"},
      {"only python", {"python"}, {}, {}, "python"},
      {"only python3", {"python3"}, {}, {}, "python3"},
      {"both", {"python", "python3"}, {}, {}, "python3"},
      {"python3 not executable", {"python"}, {"python3"}, {}, "python"},
      {"python3 a folder", {"python"}, {}, {"python3"}, "python"},
      {"versioned names only", {"python3.11"}, {}, {}, "python"},
  };
  for (const auto& c : cases) {
    test::TempDir app, bin;
    for (const auto& name : c.executables)
      test::write_file(bin / name, "#!/bin/sh\n", true);
    for (const auto& name : c.others)
      test::write_file(bin / name, "#!/bin/sh\n");
    for (const auto& name : c.folders)
      test::make_dirs(bin / name);
    // Replaces PATH whole, so that interpreters installed on the machine cannot change the result.
    // The first entry does not exist and must be passed over.
    test::EnvOverride path("PATH", "/nonexistent:" + bin.path());
    EXPECT_EQ(find_python(app.path()), c.want) << c.what;
  }
}

TEST(DiscoveryPath, LaterPathEntriesAreSearchedForPython3First) {
  test::TempDir app, first, second;
  // The name counts before the order of the folders: "python3" in the second folder beats "python"
  // in the first. A search that tried both names folder by folder would answer "python".
  test::write_file(first / "python", "#!/bin/sh\n", true);
  test::write_file(second / "python3", "#!/bin/sh\n", true);
  test::EnvOverride path("PATH", first.path() + ":" + second.path());
  EXPECT_EQ(find_python(app.path()), "python3");
}

TEST(DiscoveryPath, AnInterpreterBesideTheExecutableWins) {
  test::TempDir app, bin;
  test::write_file(bin / "python3", "#!/bin/sh\n", true);
  // Written without the executable flag and still chosen: the candidate beside the executable is
  // not held to the rule for PATH entries. It is returned as a full path.
  test::write_file(app / "server/.venv/bin/python3", "x");
  test::EnvOverride path("PATH", bin.path());
  EXPECT_EQ(find_python(app.path()), app / "server/.venv/bin/python3");
}

} // namespace
} // namespace mx::backend
