// The clearing job against links, attributes and permissions that Linux has and
// the Windows build's file system layer cannot set up.
#include "commands/commands_internal.h"

#include "app/identity.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "tests/support/env_override.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <linux/fs.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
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
    return clear_login_profile(target_.string(),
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

// What a clearing run left, in a form a child process can hand back.
struct Outcome {
  bool ok = false;
  std::string error, expected; // the job's, and the one its removal meets
  std::size_t sleeps = 0;
  bool target_stays = false;
  std::string precious;
};

// Runs `body` with an ordinary user's rights and returns what it returned: as
// root, in a child that has given up root, the tree below `root` handed to that
// user first, since permissions hold only then.
std::string as_ordinary_user(const fs::path& root, const std::function<std::string()>& body) {
  if (::geteuid() != 0)
    return body();
  constexpr uid_t kNobody = 65534;
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    bool dropped = true;
    for (const auto& e : fs::recursive_directory_iterator(root))
      dropped = dropped && ::lchown(e.path().c_str(), kNobody, kNobody) == 0;
    dropped = dropped && ::chown(root.c_str(), kNobody, kNobody) == 0 &&
              ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
              ::setresuid(kNobody, kNobody, kNobody) == 0;
    const std::string line = dropped ? "dropped=1\n" + body() : "dropped=0\n";
    (void)!::write(out[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto line_end = got.find('\n');
  EXPECT_EQ(got.substr(0, line_end), "dropped=1");
  return line_end == std::string::npos ? std::string() : got.substr(line_end + 1);
}

Outcome unprivileged(const fs::path& root, const std::function<Outcome()>& body) {
  std::istringstream in(as_ordinary_user(root, [&] {
    const Outcome o = body();
    return std::string(o.ok ? "1" : "0") + "\n" + std::to_string(o.sleeps) + "\n" +
           (o.target_stays ? "1" : "0") + "\n" + o.precious + "\n" + o.expected + "\n" + o.error;
  }));
  std::string ok, sleeps, stays;
  Outcome o;
  std::getline(in, ok);
  std::getline(in, sleeps);
  std::getline(in, stays);
  std::getline(in, o.precious);
  std::getline(in, o.expected);
  std::getline(in, o.error);
  o.ok = ok == "1";
  o.sleeps = sleeps.empty() ? 0 : std::stoul(sleeps);
  o.target_stays = stays == "1";
  return o;
}

// A login folder that stays after every attempt, or that cannot even be looked
// at: the job fails naming the folder, with the last removal's error, and takes
// nothing outside the folder with it.
TEST_F(LinkTree, AFolderThatStaysFailsWithTheReason) {
  const struct {
    const char* name;
    bool needs_permissions; // run without root's rights
    // Sets the login folder up; returns the errno its removal meets, or -1 to skip.
    std::function<int(const fs::path& outside, const fs::path& parent, const fs::path& target)>
        prepare;
  } cases[] = {
      {"a link to a folder (a folder removal does not take a link)", false,
       [](const fs::path& outside, const fs::path&, const fs::path& target) {
         fs::create_directory_symlink(outside, target);
         return ENOTDIR;
       }},
      {"a read-only parent", true,
       [](const fs::path&, const fs::path& parent, const fs::path& target) {
         fs::create_directories(target);
         fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
         return EACCES;
       }},
      {"a parent that cannot be searched", true,
       [](const fs::path&, const fs::path& parent, const fs::path& target) {
         fs::create_directories(target);
         std::ofstream(target / "Cookies") << "session";
         fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_write);
         return EACCES;
       }},
      {"an immutable folder", false,
       [](const fs::path&, const fs::path&, const fs::path& target) {
         fs::create_directories(target);
         std::ofstream(target / "Cookies") << "session";
         return set_immutable(target, true) ? EPERM : -1;
       }},
      {"an immutable parent", false,
       [](const fs::path&, const fs::path& parent, const fs::path& target) {
         fs::create_directories(target);
         return set_immutable(parent, true) ? EPERM : -1;
       }},
  };
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto attempt = [&]() -> Outcome {
      const int code = c.prepare(outside_, parent_, target_);
      if (code < 0)
        return {};
      const auto cleared = run();
      // Looked at with the rights the job had.
      const auto stays = mx::platform::entry_exists(target_.string());
      return {cleared.ok(),
              cleared.ok() ? std::string() : cleared.error().text,
              mx::platform::os_error(code).text,
              sleeps_.size(),
              !stays || *stays,
              mx::test::read_file((outside_ / "sub" / "precious").string())};
    };
    const bool root = ::geteuid() == 0;
    const Outcome o = c.needs_permissions && root ? unprivileged(root_, attempt) : attempt();
    if (!o.precious.empty()) { // empty: skipped here
      ++ran;
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.error, o.expected);
      EXPECT_EQ(o.sleeps, 10u);
      EXPECT_TRUE(o.target_stays);
      EXPECT_EQ(o.precious, "keep me");
    }
    TearDown();
    fs::remove_all(parent_);
    fs::create_directories(parent_);
  }
  EXPECT_GE(ran, 1);
}

// Where the login lives, as an ordinary user sees the application folder: beside
// the executable when that user may write there, else under the user's data
// folder ($XDG_DATA_HOME, or ~/.local/share without it), as for a package
// installed read-only.
TEST(LoginProfileDir, MovesToTheDataFolderOnlyWhenTheApplicationFolderIsReadOnly) {
  mx::test::TempDir tmp;
  const fs::path app = fs::path(tmp.path()) / "app", data = fs::path(tmp.path()) / "data",
                 home = fs::path(tmp.path()) / "home";
  for (const auto& d : {app, data, home})
    fs::create_directories(d);
  const std::string login = "cache/dramabox/webview";
  const std::string in_data = (data / "com.marlowix.desktop" / login).string();
  const std::string in_home = (home / ".local/share/com.marlowix.desktop" / login).string();
  const struct {
    const char* name;
    bool writable;
    const char* xdg_data_home; // nullptr: unset
    std::string expected;
  } cases[] = {
      {"writable, XDG_DATA_HOME set", true, data.c_str(), (app / login).string()},
      {"writable, XDG_DATA_HOME unset", true, nullptr, (app / login).string()},
      {"read-only, XDG_DATA_HOME set", false, data.c_str(), in_data},
      {"read-only, XDG_DATA_HOME unset", false, nullptr, in_home},
      {"read-only, XDG_DATA_HOME relative", false, "data", in_home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = as_ordinary_user(tmp.path(), [&] {
      fs::permissions(app, c.writable ? fs::perms::owner_all
                                      : fs::perms::owner_read | fs::perms::owner_exec);
      mx::test::EnvOverride home_env("HOME", home.string());
      mx::test::EnvOverride xdg("XDG_DATA_HOME", c.xdg_data_home ? c.xdg_data_home : "");
      if (!c.xdg_data_home)
        ::unsetenv("XDG_DATA_HOME"); // put back with the rest when done
      const auto dir = mx::commands::login_profile_dir(
          app.string(), mx::platform::profile_dir(mx::app::kProfileId), mx::app::login_folder());
      fs::permissions(app, fs::perms::owner_all);
      return dir ? *dir : "error: " + dir.error().text;
    });
    EXPECT_EQ(got, c.expected);
  }
  // Read-only with no data folder known: no folder, and the reason says why.
  const auto none = as_ordinary_user(tmp.path(), [&] {
    fs::permissions(app, fs::perms::owner_read | fs::perms::owner_exec);
    const auto dir = mx::commands::login_profile_dir(app.string(), mx::Error{"no home"},
                                                     mx::app::login_folder());
    fs::permissions(app, fs::perms::owner_all);
    return dir ? *dir : "error: " + dir.error().text;
  });
  EXPECT_EQ(none, "error: the application folder " + app.string() +
                      " is read-only and the user's data folder is unknown: no home");
  EXPECT_FALSE(fs::exists(app / "cache")); // nothing created
}

} // namespace
