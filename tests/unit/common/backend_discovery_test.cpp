/*
 * Checks where the backend's interpreter and web interface are looked for below an application
 * folder, with real files in a temporary directory. The fixture gives each test a fresh folder and
 * a PATH that holds only an empty one, so the answer depends on what the test itself creates. A
 * test puts files or folders at chosen places, calls the finder and compares the returned text
 * with a path joined the same way.
 */
#include "backend/discovery.h"

#include "platform/fs.h"
#include "tests/support/env_override.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace mx::backend {
namespace {

namespace fs = std::filesystem;

// Joins one part at a time with platform::join, so expected paths carry that function's
// separators; results are compared as text, not as equivalent paths.
std::string join_all(std::string path, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    path = platform::join(path, p);
  return path;
}

class Discovery : public ::testing::Test {
protected:
  std::string at(std::initializer_list<std::string_view> parts) const {
    return join_all(dir_, parts);
  }
  void file(std::initializer_list<std::string_view> parts) const {
    test::write_file(at(parts), "x");
  }
  void folder(std::initializer_list<std::string_view> parts) const { test::make_dirs(at(parts)); }

  test::TempDir tmp_;
  // Must stay below tmp_: members are initialised in declaration order and this one reads it.
  const std::string dir_ = tmp_.path();
  // No system interpreter either, wherever the tests run.
  test::TempDir empty_;
  // Must stay below empty_, whose path it takes. Being last, it is also destroyed first, before
  // the folder goes.
  test::EnvOverride path_{"PATH", empty_.path()};
};

using Parts = std::initializer_list<std::string_view>;
// Numbered by preference, 1 first. A named initializer_list keeps its array as long as itself,
// here the whole run, so copies of these stay valid.
const Parts kCandidate1 = {"runtime", "python", "python.exe"};
const Parts kCandidate2 = {"runtime", "python", "bin", "python3"};
const Parts kCandidate3 = {"server", ".venv", "Scripts", "python.exe"};
const Parts kCandidate4 = {"server", ".venv", "bin", "python3"};

TEST_F(Discovery, NothingPresentFallsBackToTheBareName) {
  EXPECT_EQ(find_python(dir_), "python");
}

TEST_F(Discovery, EachCandidateAloneIsFound) {
  for (const auto& c : {kCandidate1, kCandidate2, kCandidate3, kCandidate4}) {
    // Clears the round before; a leftover candidate 1 would win over the later ones.
    fs::remove_all(at({"runtime"}));
    fs::remove_all(at({"server"}));
    file(c);
    EXPECT_EQ(find_python(dir_), at(c));
  }
}

TEST_F(Discovery, TableOrderDecides) {
  // Files are added from the least preferred up, so each new one has to displace the answer before
  // it.
  file(kCandidate4);
  file(kCandidate3);
  EXPECT_EQ(find_python(dir_), at(kCandidate3));
  file(kCandidate2);
  EXPECT_EQ(find_python(dir_), at(kCandidate2));
  file(kCandidate1);
  EXPECT_EQ(find_python(dir_), at(kCandidate1));
}

TEST_F(Discovery, FolderNamedLikeTheInterpreterIsSkipped) {
  folder(kCandidate1);
  file(kCandidate3);
  EXPECT_EQ(find_python(dir_), at(kCandidate3));
}

TEST_F(Discovery, NameIsTestedWithoutAppendingExe) {
  // Sits where candidate 2 would be but for the suffix, so a lookup that tried adding .exe would
  // find it.
  file({"runtime", "python", "bin", "python3.exe"});
  EXPECT_EQ(find_python(dir_), "python");
  file(kCandidate4);
  EXPECT_EQ(find_python(dir_), at(kCandidate4));
}

TEST_F(Discovery, InterpreterBesideTheExecutableIsLeftToTheProgramSearch) {
  // The bare name comes back, not a path below dir_, although both files exist there.
  file({"python.exe"});
  file({"python"});
  EXPECT_EQ(find_python(dir_), "python");
}

TEST_F(Discovery, ParentThatIsAFileCountsAsAbsent) {
  file({"runtime"}); // runtime/python/... cannot exist below a file
  // Makes bin a file, which rules out candidate 4 the same way.
  file({"server", ".venv", "bin"});
  EXPECT_EQ(find_python(dir_), "python");
}

TEST_F(Discovery, WebInterfaceFolderIsDistThenUi) {
  EXPECT_EQ(web_ui_dir(dir_), at({"dist", "ui"}));
  // A relative base stays relative; it is not resolved to a full path.
  EXPECT_EQ(web_ui_dir("."), platform::join(platform::join(".", "dist"), "ui"));
}

TEST_F(Discovery, WebInterfaceBuiltOnlyWithItsEntryFile) {
  const auto ui = web_ui_dir(dir_);
  EXPECT_FALSE(web_ui_built(ui)) << "nothing there";
  folder({"dist", "ui"});
  EXPECT_FALSE(web_ui_built(ui)) << "empty folder";
  folder({"dist", "ui", "index.html"});
  EXPECT_FALSE(web_ui_built(ui)) << "index.html is a folder";
  fs::remove(at({"dist", "ui", "index.html"}));
  file({"dist", "ui", "index.html"});
  EXPECT_TRUE(web_ui_built(ui));
}

TEST_F(Discovery, SwappedComponentsAreNotBuilt) {
  file({"ui", "dist", "index.html"});
  EXPECT_FALSE(web_ui_built(web_ui_dir(dir_)));
}

} // namespace
} // namespace mx::backend
