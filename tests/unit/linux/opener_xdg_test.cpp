// The opener against a stand-in xdg-open on PATH that reports what it was given
// and what it inherited.
#include "platform/desktop.h"
#include "policy/policy.h"
#include "shell/opener.h"
#include "shell/responder_fn.h"
#include "tests/support/env_override.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The script and the test must agree on this number: the script looks it up under /proc/$$/fd, and
// the test places a descriptor exactly there.
const int kStrayFd = 57;

using mx::test::read_file;

// Puts a shell script named xdg-open first on PATH. The script writes its findings to the file
// named by MX_XDG_LOG, and the tests read them back through report() and lines().
class FakeXdgOpen : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    log_ = dir_ / "log";
    // Arguments one per line, then the pid, the stray descriptor's state and the
    // ignored-signal mask, written in one go.
    std::ofstream(dir_ / "bin" / "xdg-open")
        << "#!/bin/sh\n"
        << "if [ -e /proc/$$/fd/" << kStrayFd << " ]; then fd=open; else fd=closed; fi\n"
        << "{ for a in \"$@\"; do echo \"arg:$a\"; done\n"
        << "  echo \"pid:$$\"; echo \"fd:$fd\"\n"
        << "  grep '^SigIgn:' /proc/$$/status\n"
        << "} > \"$MX_XDG_LOG.tmp\"\n"
        << "mv \"$MX_XDG_LOG.tmp\" \"$MX_XDG_LOG\"\n";
    // The temporary stream above is closed at the end of its statement. That matters because Linux
    // refuses to execute a file still open for writing.
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the new folder because the script itself needs grep and mv.
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + (path ? path : ""));
    log_var_.emplace("MX_XDG_LOG", log_.string());
  }

  // The stand-in's report, once it has written one.
  std::optional<std::string> report(std::chrono::milliseconds within = 10s) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      // The script renames its finished temporary file to this name, so a log that exists is
      // already complete.
      if (fs::exists(log_))
        return read_file(log_.string());
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Returns the rest of each line that starts with the prefix: "fd:closed" with prefix "fd:" gives
  // "closed".
  static std::vector<std::string> lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0)
        out.push_back(line.substr(prefix.size()));
    return out;
  }

  struct Reply {
    bool ok = false;
    std::string text;
  };
  // The responder writes to a local by reference, so the answer has to come before this returns.
  // Without one the placeholder text stays and shows up in the failure.
  Reply call(std::string_view command, std::string payload) {
    Reply reply{false, "<unanswered>"};
    mx::shell::Invoke invoke;
    invoke.command = std::string(command);
    invoke.payload_json = std::move(payload);
    invoke.responder = mx::shell::make_responder([&](bool ok, std::string text) {
      reply = {ok, std::move(text)};
    });
    EXPECT_TRUE(mx::shell::handle_opener_call(invoke, mx::policy::opener_url_allowed));
    return reply;
  }

  // dir_ is initialised from tmp_, so tmp_ must be declared first.
  mx::test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  fs::path log_;
  std::optional<mx::test::EnvOverride> path_, log_var_;
};

TEST_F(FakeXdgOpen, OpensAnAllowedAddressWithCleanInheritance) {
  // What a GUI process looks like: SIGPIPE ignored, a descriptor open without
  // close-on-exec. (The blocked-signal mask is reset too, but the shell of the
  // stand-in clears its own mask at start, so it cannot be seen from here.)
  struct sigaction ignore {
  }, old{};
  // An ignored signal stays ignored across exec, unlike one with a handler, so the opener has to
  // reset it for the child.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // Where it is free: dup2 would close another thread's descriptor.
  ASSERT_EQ(::fcntl(fd, F_DUPFD, kStrayFd), kStrayFd);

  // The ? and & in the address would be special to a shell; it must arrive as one unchanged
  // argument.
  const auto reply = call(mx::shell::kOpenUrlCommand, R"({"url":"https://example.com/a?b=c&d=e"})");

  ::close(kStrayFd);
  ::close(fd);
  sigaction(SIGPIPE, &old, nullptr);

  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  const auto text = report();
  ASSERT_TRUE(text.has_value()) << "xdg-open never ran";
  EXPECT_EQ(lines(*text, "arg:"), std::vector<std::string>{"https://example.com/a?b=c&d=e"});
  EXPECT_EQ(lines(*text, "fd:"), std::vector<std::string>{"closed"});
  const auto ignored = lines(*text, "SigIgn:\t");
  ASSERT_EQ(ignored.size(), 1u);
  // The mask is hexadecimal, with signal n at bit n - 1. SIGPIPE is 13, so the bit tested is
  // 0x1000.
  EXPECT_EQ(std::stoull(ignored[0], nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << ignored[0];

  // Reaped once it ends: no zombie of ours stays.
  const auto pid = lines(*text, "pid:");
  ASSERT_EQ(pid.size(), 1u);
  // A zombie keeps its /proc entry until its parent waits for it, so the entry's disappearance
  // shows the reaping.
  const fs::path proc = "/proc/" + pid[0];
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (fs::exists(proc) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(proc)) << read_file((proc / "stat").string());
}

TEST_F(FakeXdgOpen, RefusedAddressesStartNothing) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share"}) {
    const auto reply = call(mx::shell::kOpenUrlCommand, std::string(R"({"url":")") + url + R"("})");
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.text, std::string("Not allowed to open URL ") + url);
  }
  // Proving that nothing started takes the full wait, hence the short limit.
  EXPECT_FALSE(report(300ms).has_value());
}

TEST_F(FakeXdgOpen, RevealOpensTheFolderHoldingTheItem) {
  fs::create_directories(dir_ / "docs");
  std::ofstream(dir_ / "docs" / "a file.txt") << "x";
  const std::string item = (dir_ / "docs" / "a file.txt").string();
  auto reply = call(mx::shell::kRevealCommand, R"({"path":")" + item + R"("})");
  EXPECT_TRUE(reply.ok) << reply.text;
  const auto text = report();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(lines(*text, "arg:"), std::vector<std::string>{(dir_ / "docs").string()});

  // Without this, the first call's log would pass for a report of the second.
  fs::remove(log_);
  reply = call(mx::shell::kRevealCommand, R"({"path":")" + (dir_ / "missing").string() + R"("})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("(os error 2)"), std::string::npos) << reply.text;
  EXPECT_FALSE(report(300ms).has_value());
}

TEST_F(FakeXdgOpen, ATargetIsNeverReadAsAnOption) {
  // A leading "./" keeps the name from starting with a dash.
  ASSERT_TRUE(mx::platform::open_with_default_handler("--help").ok());
  const auto text = report();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(lines(*text, "arg:"), std::vector<std::string>{"./--help"});
}

TEST_F(FakeXdgOpen, MissingXdgOpenIsAnError) {
  // This folder is never created, and PATH now holds nothing else, so an xdg-open installed on the
  // system cannot be found either.
  path_.emplace("PATH", (dir_ / "empty").string());
  const auto r = mx::platform::open_with_default_handler("https://example.com/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "program not found");
}

} // namespace
