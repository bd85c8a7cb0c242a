#include "commands/commands_internal.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using mx::commands::clear_login_profile;

namespace {

class LinkTree : public ::testing::Test {
protected:
  void SetUp() override {
    app_ = root_ / "app";
    outside_ = root_ / "outside";
    target_ = app_ / "cache" / "dramabox" / "webview";
    fs::create_directories(outside_ / "sub");
    std::ofstream(outside_ / "sub" / "precious") << "keep me";
    fs::create_directories(target_.parent_path());
  }

  std::vector<std::chrono::milliseconds> run() {
    std::vector<std::chrono::milliseconds> sleeps;
    clear_login_profile(app_.string(), [&](std::chrono::milliseconds ms) { sleeps.push_back(ms); });
    return sleeps;
  }

  mx::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  fs::path app_, outside_, target_;
};

TEST_F(LinkTree, ALinkInsideGoesItsTargetStays) {
  fs::create_directories(target_ / "Default");
  fs::create_directory_symlink(outside_, target_ / "Default" / "dir-link");
  fs::create_symlink(outside_ / "sub" / "precious", target_ / "file-link");

  EXPECT_TRUE(run().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(target_)));
  EXPECT_TRUE(fs::is_regular_file(outside_ / "sub" / "precious"));
}

TEST_F(LinkTree, ALinkAtTheTargetIsNotFollowed) {
  fs::create_directory_symlink(outside_, target_);

  EXPECT_EQ(run().size(), 10u); // a folder removal does not take a link
  EXPECT_TRUE(fs::is_symlink(target_));
  EXPECT_TRUE(fs::is_regular_file(outside_ / "sub" / "precious"));
}

TEST_F(LinkTree, ADanglingLinkAtTheTargetEndsAtOnce) {
  fs::create_directory_symlink(root_ / "nowhere", target_);

  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(fs::is_symlink(target_));
}

} // namespace
