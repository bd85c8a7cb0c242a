// The health probe and the wait loop against local servers with scripted answers.
#include "backend/probe.h"
#include "backend_fixture.h"
#include "net_test_server.h"
#include "platform/net.h"

#include <gtest/gtest.h>

#include <mutex>

namespace mx::backend {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Checks what probe_health and wait_for_backend make of scripted answers. Handlers run on the
// server's own thread, which closes the connection once the handler returns, so a handler decides
// both the bytes sent and how the answer ends. The wait tests add a BackendSlot, whose state can
// end the wait before the deadline.
const std::string kOk = "HTTP/1.1 200 OK\r\ncontent-length: 16\r\n\r\n{\"status\": \"ok\"}";

TEST(ProbeHealth, SendsTheRequestAndJudgesTheAnswer) {
  std::mutex m;
  std::string request;
  LoopbackServer server([&](int fd) {
    auto r = test::read_request(fd);
    {
      std::lock_guard lock(m);
      request = r;
    }
    test::send_all(fd, kOk);
  });
  EXPECT_TRUE(probe_health(server.port()));
  std::lock_guard lock(m);
  EXPECT_EQ(request, std::string(kHealthRequest));
}

TEST(ProbeHealth, PiecesOverTheReadChunkAreJoined) {
  // "200" only in the first piece, the quoted word only past 2048 bytes.
  const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(3000, 'x') + "\"OK\"";
  LoopbackServer server([&](int fd) {
    test::read_request(fd);
    // The 3023 bytes go out as five pieces of 600 and one of 23, which holds the quoted word. The
    // pauses keep the pieces from arriving as one.
    for (std::size_t i = 0; i < answer.size(); i += 600) {
      test::send_all(fd, answer.substr(i, 600));
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_TRUE(probe_health(server.port()));
}

TEST(ProbeHealth, AnswerKeptOpenCountsAfterTheReadTimeOut) {
  LoopbackServer server([](int fd) {
    test::read_request(fd);
    test::send_all(fd, kOk);
    // drain returns only when the probe closes its end, so the server never ends this answer.
    test::drain(fd);
  });
  EXPECT_TRUE(probe_health(server.port()));
}

TEST(ProbeHealth, NeverAnswering) {
  LoopbackServer server([](int fd) { test::drain(fd); });
  EXPECT_FALSE(probe_health(server.port()));
}

TEST(ProbeHealth, ClosedWithoutAnswer) {
  LoopbackServer server([](int fd) { test::read_request(fd); });
  EXPECT_FALSE(probe_health(server.port()));
}

TEST(ProbeHealth, ResetDiscardsWhatCame) {
  LoopbackServer server([](int fd) {
    test::read_request(fd);
    test::send_all(fd, kOk);
    // Gives the healthy answer time to arrive first. reset() only sets a zero linger; the reset
    // itself goes out when the server closes fd after the handler.
    std::this_thread::sleep_for(50ms);
    test::reset(fd);
  });
  EXPECT_FALSE(probe_health(server.port()));
}

TEST(ProbeHealth, NobodyListening) {
  auto port = platform::bind_free_loopback_port(1);
  ASSERT_TRUE(port);
  EXPECT_FALSE(probe_health(*port));
}

TEST(WaitForBackend, DeadlinePassedBeforeTheFirstCycle) {
  LoopbackServer server([](int fd) { test::send_all(fd, kOk); });
  BackendSlot slot;
  // The deadline has passed by the time the loop looks at it, so it must be checked before the
  // first connection.
  const auto outcome = wait_for_backend(server.port(), std::chrono::steady_clock::now(), slot);
  EXPECT_EQ(outcome.kind, WaitOutcome::Kind::TimedOut);
  EXPECT_EQ(server.connections(), 0);
}

TEST(WaitForBackend, CycleBegunBeforeTheDeadlineIsFinished) {
  LoopbackServer server([](int fd) {
    test::read_request(fd);
    std::this_thread::sleep_for(600ms);
    test::send_all(fd, kOk);
  });
  BackendSlot slot;
  // The answer comes about 500 ms past the deadline and still counts: a running probe is not cut
  // short. The empty slot does not end the wait either.
  const auto outcome =
      wait_for_backend(server.port(), std::chrono::steady_clock::now() + 100ms, slot);
  EXPECT_EQ(outcome.kind, WaitOutcome::Kind::Ready);
}

TEST(WaitForBackend, UnhealthyUntilTheDeadline) {
  LoopbackServer server([](int fd) { test::send_all(fd, "HTTP/1.1 503\r\n\r\nbusy"); });
  BackendSlot slot;
  const auto outcome =
      wait_for_backend(server.port(), std::chrono::steady_clock::now() + 500ms, slot);
  EXPECT_EQ(outcome.kind, WaitOutcome::Kind::TimedOut);
  EXPECT_GE(server.connections(), 2) << "probed again after the pause";
}

platform::Process spawn_sh(const std::string& script) {
  platform::LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.args = {"-c", script};
  auto p = platform::spawn(plan);
  EXPECT_TRUE(p) << p.error().text;
  return std::move(*p);
}

TEST(WaitForBackend, EndedBackendIsNoticedBetweenCycles) {
  auto port = platform::bind_free_loopback_port(1);
  ASSERT_TRUE(port);
  BackendSlot slot;
  slot.put(spawn_sh("exit 5"));
  // With no listener and a deadline 10 s away, only the slot can report the end, along with the
  // exit code.
  const auto outcome = wait_for_backend(*port, std::chrono::steady_clock::now() + 10s, slot);
  EXPECT_EQ(outcome.kind, WaitOutcome::Kind::Exited);
  EXPECT_EQ(outcome.status, (platform::ExitStatus{platform::ExitStatus::Kind::Code, 5}));
  slot.kill_backend();
}

TEST(WaitForBackend, ClosedSlotStopsTheWait) {
  auto port = platform::bind_free_loopback_port(1);
  ASSERT_TRUE(port);
  BackendSlot slot;
  // Closed before the wait starts, so Stopped must win over the failing probes.
  slot.close_and_kill();
  const auto outcome = wait_for_backend(*port, std::chrono::steady_clock::now() + 10s, slot);
  EXPECT_EQ(outcome.kind, WaitOutcome::Kind::Stopped);
}

} // namespace
} // namespace mx::backend
