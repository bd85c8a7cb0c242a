#include "backend/discovery.h"

#include "platform/fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string_view>

namespace mx::backend {
namespace {

namespace fs = std::filesystem;

std::string join_all(std::string path, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    path = platform::join(path, p);
  return path;
}

class Discovery : public ::testing::Test {
protected:
  void SetUp() override {
    static std::atomic<int> counter;
    dir_ = (fs::temp_directory_path() /
            ("mx-discovery-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
             std::to_string(counter++)))
               .string();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string at(std::initializer_list<std::string_view> parts) const {
    return join_all(dir_, parts);
  }
  void file(std::initializer_list<std::string_view> parts) const {
    const auto path = at(parts);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }
  void folder(std::initializer_list<std::string_view> parts) const {
    fs::create_directories(at(parts));
  }

  std::string dir_;
};

using Parts = std::initializer_list<std::string_view>;
const Parts kCandidate1 = {"runtime", "python", "python.exe"};
const Parts kCandidate2 = {"runtime", "python", "bin", "python3"};
const Parts kCandidate3 = {"server", ".venv", "Scripts", "python.exe"};
const Parts kCandidate4 = {"server", ".venv", "bin", "python3"};

TEST_F(Discovery, NothingPresentFallsBackToTheBareName) {
  EXPECT_EQ(find_python(dir_), "python");
}

TEST_F(Discovery, EachCandidateAloneIsFound) {
  for (const auto& c : {kCandidate1, kCandidate2, kCandidate3, kCandidate4}) {
    fs::remove_all(at({"runtime"}));
    fs::remove_all(at({"server"}));
    file(c);
    EXPECT_EQ(find_python(dir_), at(c));
  }
}

TEST_F(Discovery, TableOrderDecides) {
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
  file({"runtime", "python", "bin", "python3.exe"});
  EXPECT_EQ(find_python(dir_), "python");
  file(kCandidate4);
  EXPECT_EQ(find_python(dir_), at(kCandidate4));
}

TEST_F(Discovery, InterpreterBesideTheExecutableIsLeftToTheProgramSearch) {
  file({"python.exe"});
  file({"python"});
  EXPECT_EQ(find_python(dir_), "python");
}

TEST_F(Discovery, ParentThatIsAFileCountsAsAbsent) {
  file({"runtime"}); // runtime/python/... cannot exist below a file
  file({"server", ".venv", "bin"});
  EXPECT_EQ(find_python(dir_), "python");
}

TEST_F(Discovery, WebInterfaceFolderIsDistThenUi) {
  EXPECT_EQ(web_ui_dir(dir_), at({"dist", "ui"}));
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
