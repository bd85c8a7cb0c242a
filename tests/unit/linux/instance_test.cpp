// One instance per profile, against real processes, locks and sockets.
#include "platform/instance.h"
#include "platform/process.h"
#include "tests/support/children.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace mx::platform {
namespace {

using namespace std::chrono_literals;

// Takes only lines that a newline has ended, so a report caught halfway through a write does not
// show a partial line: "first\npre" gives just "first".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

using test::eventually;

// Children that claim first sleep until killed.
using test::KillOnExit;

Process start_child(const std::string& profile, const std::string& report,
                    std::vector<EnvVar> env = {}) {
  LaunchPlan plan;
  plan.program = MX_INSTANCE_CHILD;
  plan.args = {profile, report};
  plan.env = std::move(env);
  return test::spawn_or_fail(plan);
}

// A wait that fails is recorded and answered with the Signal kind, so that it does not look like
// the clean end the tests compare with.
ExitStatus wait_for(Process& child) {
  auto status = child.wait();
  EXPECT_TRUE(status) << status.error().text;
  return status ? *status : ExitStatus{ExitStatus::Kind::Signal, 0};
}

// A peer of the profile's socket, as anything of the same user may be.
int connect_to(const std::string& profile) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/instance.sock", profile.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Collects present requests from the guard's thread.
struct Requests {
  // The callback adds tokens on the guard's thread while the test reads them on its own, so both
  // sides take the lock; seen() hands out a copy that can be compared after it is released.
  std::mutex mutex;
  std::vector<std::string> tokens;
  InstanceGuard::PresentFn fn() {
    return [this](const PresentRequest& r) {
      std::lock_guard guard(mutex);
      tokens.push_back(r.activation_token);
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard guard(mutex);
    return tokens;
  }
};

// The test process itself is the first instance; each child is a later start that has to report
// "another" and exit cleanly.
TEST(Instance, LaterStartAsksTheFirstAndEndsWithZero) {
  test::TempDir dir;
  const auto profile = dir / "data/com.example.app"; // missing folders are made
  auto first = claim_instance(profile);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(first->first());
  Requests requests;
  first->on_present(requests.fn());

  // The token is what the holder should receive. A request without a usable token is still
  // delivered, with an empty one: "a b" arrives as "".
  const struct {
    const char* name;
    std::vector<EnvVar> env;
    std::string token;
  } cases[] = {
      {"no token", {}, ""},
      {"startup id", {{"DESKTOP_STARTUP_ID", "marlowix-1234_TIME5678"}}, "marlowix-1234_TIME5678"},
      {"activation token wins",
       {{"DESKTOP_STARTUP_ID", "x"}, {"XDG_ACTIVATION_TOKEN", "t0k"}},
       "t0k"},
      {"token with spaces dropped", {{"DESKTOP_STARTUP_ID", "a b"}}, ""},
  };
  // Grows by one with each case and is compared as a whole, so a request that is lost, doubled or
  // out of order shows up. After the third case it holds "", "marlowix-1234_TIME5678" and "t0k".
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = dir / (std::string(c.name) + ".txt");
    auto child = start_child(profile, report, c.env);
    EXPECT_EQ(wait_for(child), ExitStatus{});
    EXPECT_EQ(lines_of(test::read_file(report)), std::vector<std::string>{"another"});
    expected.push_back(c.token);
    // The request is answered before it is delivered: wait for the delivery.
    EXPECT_TRUE(eventually([&] { return requests.seen().size() == expected.size(); }));
    EXPECT_EQ(requests.seen(), expected);
  }
  // Owner-only: nobody else may ask.
  struct stat st {};
  ASSERT_EQ(::stat((profile + "/instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The child ends before any callback is set, so its answer must not depend on one. The last check
// does not poll: on_present has to hand over the waiting request before it returns.
TEST(Instance, RequestBeforeTheCallbackIsDeliveredOnceItIsSet) {
  test::TempDir dir;
  auto first = claim_instance(dir.path());
  ASSERT_TRUE(first) << first.error().text;
  auto child = start_child(dir.path(), dir / "report");
  EXPECT_EQ(wait_for(child), ExitStatus{});
  Requests requests;
  first->on_present(requests.fn());
  EXPECT_EQ(requests.seen(), std::vector<std::string>{""});
}

TEST(Instance, StartsAtOnceMakeExactlyOneFirst) {
  test::TempDir dir;
  constexpr int kStarts = 6;
  std::vector<Process> children;
  KillOnExit kill_on_exit{children};
  for (int i = 0; i < kStarts; ++i)
    children.push_back(start_child(dir / "profile", dir / ("report" + std::to_string(i))));
  int firsts = 0, others = 0;
  std::size_t holder = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto report = dir / ("report" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return !test::read_file(report).empty(); })) << i;
    const auto lines = lines_of(test::read_file(report));
    if (lines.front() == "first") {
      ++firsts;
      holder = i;
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"another"});
      EXPECT_EQ(wait_for(children[i]), ExitStatus{});
      ++others;
    }
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(others, kStarts - 1);
  // The holder was asked to present itself: requests that came before it
  // listened for them are one request (presenting twice shows nothing more), so
  // at least one and at most one a later start.
  const auto holder_report = dir / ("report" + std::to_string(holder));
  EXPECT_TRUE(eventually([&] { return lines_of(test::read_file(holder_report)).size() >= 2u; }))
      << test::read_file(holder_report);
  EXPECT_LE(lines_of(test::read_file(holder_report)).size(), 1u + (kStarts - 1));
}

TEST(Instance, KilledHolderNeverBlocksTheNextStart) {
  test::TempDir dir;
  std::vector<Process> children;
  KillOnExit kill_on_exit{children};
  children.push_back(start_child(dir.path(), dir / "report"));
  // This reference stays valid only while nothing more is added to the vector.
  auto& holder = children.back();
  // Killing it sooner could hit a child that has not claimed the profile yet, and the test would
  // prove nothing.
  ASSERT_TRUE(eventually([&] { return test::read_file(dir / "report") == "first\n"; }));
  ASSERT_TRUE(holder.terminate()); // SIGKILL: no clean-up runs, the socket file stays
  (void)holder.wait();
  ASSERT_TRUE(test::read_file(dir / "instance.sock").empty());
  // The holder has been waited for by now, so the kernel has closed its descriptors and dropped
  // its locks. A claim made before that could still find the profile held.
  auto next = claim_instance(dir.path());
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_TRUE(next->first());
  // And it answers on the socket the dead one left.
  auto later = start_child(dir.path(), dir / "later");
  EXPECT_EQ(wait_for(later), ExitStatus{});
  EXPECT_EQ(test::read_file(dir / "later"), "another\n");
}

// Both claims come from this one process, so the kernel's clean-up at process end plays no part:
// the guard's destructor has to free the profile.
TEST(Instance, ReleasedOnTheGuardsEnd) {
  test::TempDir dir;
  {
    auto first = claim_instance(dir.path());
    ASSERT_TRUE(first && first->first());
  }
  auto again = claim_instance(dir.path());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_TRUE(again->first());
}

// The first instance of a profile of its own, its requests collected.
class FirstInstance : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(first) << first.error().text;
    first->on_present(requests.fn());
  }
  test::TempDir dir;
  Requests requests;
  Result<InstanceGuard> first = claim_instance(dir.path());
};

TEST_F(FirstInstance, PeersThatStallOrBabbleDoNotStopRequests) {
  // More silent ones than are served at once: the rest wait their turn.
  std::vector<int> peers;
  for (int i = 0; i < 10; ++i)
    peers.push_back(connect_to(dir.path()));
  const int babbler = connect_to(dir.path());
  const std::string noise(4096, 'x');
  (void)!::write(babbler, noise.data(), noise.size());
  const int wrong = connect_to(dir.path());
  (void)!::write(wrong, "delete everything\n", 18);
  peers.insert(peers.end(), {babbler, wrong});

  auto child = start_child(dir.path(), dir / "report");
  EXPECT_EQ(wait_for(child), ExitStatus{});
  EXPECT_EQ(test::read_file(dir / "report"), "another\n");
  EXPECT_TRUE(eventually([&] { return !requests.seen().empty(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(requests.seen(), std::vector<std::string>{""}); // only the real request
  for (int fd : peers)
    ::close(fd);
}

TEST_F(FirstInstance, SlowPeerHoldsUpNoOtherStartAndIsDroppedAtItsDeadline) {
  // A whole request, one byte every 0.9 s: each read comes in time, the request does not.
  const std::string slow_request = "present slow\n";
  std::atomic<std::size_t> sent{0};
  // Joined however the test leaves; the loop ends on its own.
  std::jthread slow([&] {
    const int fd = connect_to(dir.path());
    for (char c : slow_request) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1)
        break;
      ++sent;
      pollfd p{fd, POLLIN, 0}; // the holder's close ends the wait early
      if (::poll(&p, 1, 900) > 0)
        break;
    }
    ::close(fd);
  });
  ASSERT_TRUE(eventually([&] { return sent > 0; }));
  auto child = start_child(dir.path(), dir / "report");
  EXPECT_EQ(wait_for(child), ExitStatus{});
  EXPECT_EQ(test::read_file(dir / "report"), "another\n");
  slow.join();
  EXPECT_LT(sent, slow_request.size()) << "the slow request was read to its end";
  EXPECT_EQ(requests.seen(), std::vector<std::string>{""});
}

// A profile or claim that cannot be used: each start runs alone, and nothing
// found in the profile's place is touched.
TEST(Instance, UnusableProfileRunsAloneAndBlocksNoLaterStart) {
  const struct {
    const char* name;
    std::string profile;                                // below the temporary folder
    std::function<void(const std::string& dir)> set_up; // fills it in
    std::function<bool(const std::string& dir)> kept;   // what must stay as it was
    const char* reason;
  } cases[] = {
      {"data folder a file", "data/app",
       [](const std::string& d) { test::write_file(d + "/data", "x"); },
       [](const std::string& d) { return test::read_file(d + "/data") == "x"; }, "Not a directory"},
      {"lock a link", "app",
       [](const std::string& d) {
         test::write_file(d + "/victim", "v");
         test::make_dirs(d + "/app");
         ASSERT_EQ(::symlink((d + "/victim").c_str(), (d + "/app/instance.lock").c_str()), 0);
       },
       [](const std::string& d) { return test::read_file(d + "/victim") == "v"; }, "instance.lock"},
      {"directory at the socket", "app",
       [](const std::string& d) { test::write_file(d + "/app/instance.sock/file", "f"); },
       [](const std::string& d) { return test::read_file(d + "/app/instance.sock/file") == "f"; },
       "instance.sock is not a socket"},
      {"file at the socket", "app",
       [](const std::string& d) { test::write_file(d + "/app/instance.sock", "f"); },
       [](const std::string& d) { return test::read_file(d + "/app/instance.sock") == "f"; },
       "instance.sock is not a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    c.set_up(dir.path());
    const auto profile = dir / c.profile;
    auto first = claim_instance(profile);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_TRUE(first->first());
    EXPECT_NE(first->alone_reason().find(c.reason), std::string::npos) << first->alone_reason();
    EXPECT_EQ(first->alone_reason().rfind(profile + ": ", 0), 0u) << first->alone_reason();
    std::vector<Process> children;
    KillOnExit kill_on_exit{children};
    children.push_back(start_child(profile, dir / "later"));
    ASSERT_TRUE(eventually([&] { return !test::read_file(dir / "later").empty(); }));
    EXPECT_EQ(test::read_file(dir / "later").rfind("alone " + profile + ": ", 0), 0u)
        << test::read_file(dir / "later");
    EXPECT_TRUE(c.kept(dir.path()));
  }
}

TEST(Instance, HolderThatNeverAnswersFailsTheClaimInTime) {
  test::TempDir dir;
  // A lock held without a listener: a holder stuck before it could listen.
  const int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // flock belongs to the opened file, not to the process, so this lock also stands in the way of a
  // claim made from this same process.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  InstanceOptions options;
  // Shortens the claim's wait, which has to end in an error here and not in a guard that says it
  // is not the first.
  options.wait = 300ms;
  auto claim = claim_instance(dir.path(), options);
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().text.find("does not answer"), std::string::npos) << claim.error().text;
  ::close(lock);
}

TEST(Instance, LongProfilePathStillWorks) {
  test::TempDir dir;
  // Longer than a socket address can hold.
  std::string nested(60, 'p');
  // 60 + 1 + 60 makes 121 characters before the temporary folder's own path is counted; sun_path
  // holds 108 bytes on Linux.
  nested.append("/").append(60, 'q');
  const auto profile = dir / nested;
  auto first = claim_instance(profile);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(first->first());
  auto child = start_child(profile, dir / "report");
  EXPECT_EQ(wait_for(child), ExitStatus{});
  EXPECT_EQ(test::read_file(dir / "report"), "another\n");
}

TEST(ActivationToken, OnlyShortPrintableTokensPass) {
  EXPECT_EQ(clean_activation_token("abc_TIME123"), "abc_TIME123");
  EXPECT_EQ(clean_activation_token(std::string(256, 'a')), std::string(256, 'a'));
  // One character past the limit of 256, a space, a newline, the DEL control character and bytes
  // outside ASCII. Each such token is dropped whole, not cut or repaired.
  for (std::string bad : {std::string(257, 'a'), std::string("a b"), std::string("a\nb"),
                          std::string("\x7f"), std::string("caf\xc3\xa9")})
    EXPECT_EQ(clean_activation_token(bad), "") << bad;
}

} // namespace
} // namespace mx::platform
