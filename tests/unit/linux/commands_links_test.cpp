// The clearing job against links, attributes and permissions that Linux has and
// the Windows build's file system layer cannot set up.
#include "commands/commands_internal.h"
#include "platform/error.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using mx::commands::clear_login_profile;

namespace {

// Sets or clears the immutable attribute. False where it cannot be set: without
// CAP_LINUX_IMMUTABLE, or on a file system without attributes.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

class LinkTree : public ::testing::Test {
protected:
  void SetUp() override {
    app_ = root_ / "app";
    outside_ = root_ / "outside";
    parent_ = app_ / "cache" / "dramabox";
    target_ = parent_ / "webview";
    fs::create_directories(outside_ / "sub");
    std::ofstream(outside_ / "sub" / "precious") << "keep me";
    fs::create_directories(parent_);
  }

  void TearDown() override {
    // Whatever a case locked is let go, so the temporary folder can go.
    for (const auto& p : {parent_, target_})
      if (fs::is_directory(fs::symlink_status(p))) {
        set_immutable(p, false);
        fs::permissions(p, fs::perms::owner_all);
      }
  }

  std::vector<std::chrono::milliseconds> sleeps_;
  mx::Result<void> run() {
    sleeps_.clear();
    return clear_login_profile(app_.string(),
                               [&](std::chrono::milliseconds ms) { sleeps_.push_back(ms); });
  }

  mx::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  fs::path app_, outside_, parent_, target_;
};

TEST_F(LinkTree, ALinkInsideGoesItsTargetStays) {
  fs::create_directories(target_ / "Default");
  fs::create_directory_symlink(outside_, target_ / "Default" / "dir-link");
  fs::create_symlink(outside_ / "sub" / "precious", target_ / "file-link");

  EXPECT_TRUE(run().ok());
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(target_)));
  EXPECT_TRUE(fs::is_regular_file(outside_ / "sub" / "precious"));
}

// Nothing where the link points: there is no login folder to clear.
TEST_F(LinkTree, ADanglingLinkAtTheTargetEndsAtOnce) {
  fs::create_directory_symlink(root_ / "nowhere", target_);

  EXPECT_TRUE(run().ok());
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(fs::is_symlink(target_));
}

// A login folder that stays after every attempt: the job fails with the last
// removal's error, and takes nothing outside the folder with it.
TEST_F(LinkTree, AFolderThatStaysFailsWithTheReason) {
  const struct {
    const char* name;
    // Sets the login folder up; returns the errno its removal meets, or -1 to skip.
    std::function<int(const fs::path& outside, const fs::path& parent, const fs::path& target)>
        prepare;
  } cases[] = {
      {"a link to a folder (a folder removal does not take a link)",
       [](const fs::path& outside, const fs::path&, const fs::path& target) {
         fs::create_directory_symlink(outside, target);
         return ENOTDIR;
       }},
      {"a read-only parent",
       [](const fs::path&, const fs::path& parent, const fs::path& target) {
         fs::create_directories(target);
         fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
         return ::geteuid() == 0 ? -1 : EACCES; // root is not held by permissions
       }},
      {"an immutable folder",
       [](const fs::path&, const fs::path&, const fs::path& target) {
         fs::create_directories(target);
         std::ofstream(target / "Cookies") << "session";
         return set_immutable(target, true) ? EPERM : -1;
       }},
      {"an immutable parent",
       [](const fs::path&, const fs::path& parent, const fs::path& target) {
         fs::create_directories(target);
         return set_immutable(parent, true) ? EPERM : -1;
       }},
  };
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int code = c.prepare(outside_, parent_, target_);
    if (code >= 0) {
      ++ran;
      const auto cleared = run();
      ASSERT_FALSE(cleared.ok());
      EXPECT_EQ(cleared.error().text, mx::platform::os_error(code).text);
      EXPECT_EQ(sleeps_.size(), 10u);
      EXPECT_TRUE(fs::exists(fs::symlink_status(target_)));
      EXPECT_EQ(mx::test::read_file((outside_ / "sub" / "precious").string()), "keep me");
    }
    TearDown();
    fs::remove_all(parent_);
    fs::create_directories(parent_);
  }
  EXPECT_GE(ran, 1);
}

} // namespace
