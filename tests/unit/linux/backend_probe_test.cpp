// The health probe and the wait loop against local servers with scripted answers.
#include "backend/discovery.h"
#include "backend/launch.h"
#include "backend/probe.h"
#include "backend_fixture.h"
#include "platform/net.h"
#include "platform/port_owner.h"
#include "tests/support/linux/loopback_server.h"
#include "tests/support/linux/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace mx::backend {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using End = ProbeResult::End;
using Clock = std::chrono::steady_clock;

const std::string kOk = "HTTP/1.1 200 OK\r\ncontent-length: 16\r\n\r\n{\"status\": \"ok\"}";

// The probe's owner check with the given processes as the backend.
ServerEndCheck held_by(std::vector<long> pids) {
  return [pids](const platform::LoopbackConnection& c) { return platform::server_end_of(c, pids); };
}
// The servers below run in this process: it is the backend.
const ServerEndCheck kThisProcess = held_by({static_cast<long>(::getpid())});

// Answers every request healthy and keeps the last one it was sent.
class OkServer {
public:
  OkServer()
      : server_([this](int fd) {
          auto r = test::read_request(fd);
          {
            std::lock_guard lock(mutex_);
            request_ = r;
          }
          test::send_all(fd, kOk);
        }) {}
  std::uint16_t port() const { return server_.port(); }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

private:
  std::mutex mutex_;
  std::string request_;
  LoopbackServer server_; // last: its thread ends before the members it uses
};

TEST(ProbeHealth, SendsTheRequestAndJudgesTheAnswer) {
  OkServer server;
  EXPECT_TRUE(probe_health(server.port(), Clock::now() + 10s, kThisProcess).healthy);
  EXPECT_EQ(server.request(),
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The token goes out in the request; the answer's headers, never its body, tell
// whether the backend takes it.
TEST(ProbeHealth, CarriesTheTokenAndHearsWhetherItIsTaken) {
  const std::string taken =
      "HTTP/1.1 200 OK\r\nx-quarn-TOKEN-taken: 1\r\ncontent-length: 16\r\n\r\n"
      "{\"status\": \"ok\"}";
  const std::string in_body = "HTTP/1.1 200 OK\r\ncontent-length: 40\r\n\r\n"
                              "{\"status\": \"ok\"}\r\nX-Quarn-Token-Taken: 1";
  const struct {
    const char* name;
    std::string answer, token;
    bool token_taken;
  } cases[] = {
      {"taken", taken, "abc", true},
      {"no token sent", taken, "", false},
      {"an answer without the header", kOk, "abc", false},
      {"the header's words in the body", in_body, "abc", false},
  };
  for (const auto& c : cases) {
    std::string request;
    std::mutex mutex;
    LoopbackServer server([&](int fd) {
      const auto r = test::read_request(fd);
      {
        std::lock_guard lock(mutex);
        request = r;
      }
      test::send_all(fd, c.answer);
    });
    const auto result = probe_health(server.port(), Clock::now() + 10s, kThisProcess, c.token);
    EXPECT_TRUE(result.healthy) << c.name;
    EXPECT_EQ(result.token_taken, c.token_taken) << c.name;
    std::lock_guard lock(mutex);
    EXPECT_EQ(request, health_request(c.token)) << c.name;
  }
}

// Well-behaved and broken servers, each judged with a deadline far away.
TEST(ProbeHealth, AnswersAndHowTheyEnd) {
  const struct {
    const char* name;
    LoopbackServer::Handler handler;
    bool healthy;
    End end;
  } cases[] = {
      {"pieces over the read chunk are joined",
       [](int fd) {
         // "200" only in the first piece, the quoted word only past 2048 bytes.
         const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(3000, 'x') + "\"OK\"";
         test::read_request(fd);
         for (std::size_t i = 0; i < answer.size(); i += 600) {
           test::send_all(fd, answer.substr(i, 600));
           std::this_thread::sleep_for(20ms);
         }
         test::drain(fd);
       },
       true, End::Settled},
      {"healthy answer on a connection kept open counts at once",
       [](int fd) {
         test::read_request(fd);
         test::send_all(fd, kOk);
         test::drain(fd);
       },
       true, End::Settled},
      {"unhealthy answer, then close",
       [](int fd) {
         test::read_request(fd);
         test::send_all(fd, "HTTP/1.1 503\r\n\r\nbusy");
       },
       false, End::Closed},
      {"closed without an answer", [](int fd) { test::read_request(fd); }, false, End::Closed},
      {"accepted, never answered", [](int fd) { test::drain(fd); }, false, End::Idle},
      {"reset in the middle of an answer",
       [](int fd) {
         test::read_request(fd);
         test::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n{\"status\": ");
         std::this_thread::sleep_for(50ms);
         test::reset(fd);
       },
       false, End::Failed},
      {"endless body stops at the cap",
       [](int fd) {
         test::read_request(fd);
         test::send_all(fd, "HTTP/1.1 503\r\n\r\n");
         const std::string chunk(4096, 'x');
         while (test::send_all(fd, chunk)) {
         }
       },
       false, End::Cap},
      {"what comes past the cap is not judged",
       [](int fd) {
         test::read_request(fd);
         test::send_all(fd, "HTTP/1.1 503\r\n\r\n" + std::string(kAnswerCap, 'x') + "200 \"ok\"");
         test::drain(fd);
       },
       false, End::Cap},
      {"healthy answer, then an endless body",
       [](int fd) {
         test::read_request(fd);
         test::send_all(fd, kOk);
         const std::string chunk(4096, 'x');
         while (test::send_all(fd, chunk)) {
         }
       },
       true, End::Settled},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.handler);
    const auto result = probe_health(server.port(), Clock::now() + 30s, kThisProcess);
    EXPECT_EQ(result.healthy, c.healthy) << c.name;
    EXPECT_EQ(result.end, c.end) << c.name;
  }
}

TEST(ProbeHealth, NobodyListening) {
  auto port = platform::bind_free_loopback_port(1);
  ASSERT_TRUE(port);
  const auto result = probe_health(*port, Clock::now() + 10s, kThisProcess);
  EXPECT_FALSE(result.healthy);
  EXPECT_EQ(result.end, End::NoConnection);
}

// Servers that would hold a probe without end: each probe ends at the deadline.
TEST(ProbeHealth, SlowServersEndAtTheDeadline) {
  const struct {
    const char* name;
    LoopbackServer::Handler handler;
  } cases[] = {
      {"slowloris: an endless head, one byte at a time",
       [](int fd) {
         test::read_request(fd);
         for (bool sent = test::send_all(fd, "HTTP/1.1 200 OK\r\n"); sent;) {
           std::this_thread::sleep_for(50ms);
           sent = test::send_all(fd, "x");
         }
       }},
      {"a healthy answer at one byte per second",
       [](int fd) {
         test::read_request(fd);
         for (char c : kOk) {
           if (!test::send_all(fd, std::string(1, c)))
             return;
           std::this_thread::sleep_for(1s);
         }
       }},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.handler);
    const auto deadline = Clock::now() + 400ms;
    const auto result = probe_health(server.port(), deadline, kThisProcess);
    EXPECT_FALSE(result.healthy) << c.name;
    EXPECT_EQ(result.end, End::Deadline) << c.name;
    EXPECT_GE(Clock::now(), deadline) << c.name;
  }
}

// A listener that never accepts and whose queue is full drops the handshake: the
// connect itself must end at the deadline.
TEST(ProbeHealth, ListenerThatNeverAcceptsEndsAtTheDeadline) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto port = ntohs(addr.sin_port);
  // Fill the accept queue with connections nobody takes.
  std::vector<platform::TcpStream> fillers;
  for (int i = 0; i < 4; ++i)
    if (auto s = platform::TcpStream::connect_loopback(port, Clock::now() + 200ms))
      fillers.push_back(std::move(*s));
  ASSERT_FALSE(fillers.empty());
  const auto result = probe_health(port, Clock::now() + 400ms, kThisProcess);
  EXPECT_FALSE(result.healthy);
  EXPECT_TRUE(result.end == End::NoConnection || result.end == End::Deadline);
  ::close(listener);
}

// Who accepted the probe's connection decides whether a request goes out at all.
TEST(ProbeHealth, OnlyTheBackendsOwnSocketIsAsked) {
  const struct {
    const char* name;
    ServerEndCheck server_end;
    bool healthy;
    End end;
    bool asked; // the request reached the server
  } cases[] = {
      {"accepted by the backend", kThisProcess, true, End::Settled, true},
      {"accepted by another process", held_by({}), false, End::Foreign, false},
      {"accepted a moment later",
       [calls = std::make_shared<int>(0)](const platform::LoopbackConnection&) {
         return ++*calls < 5 ? platform::ServerEnd::Pending : platform::ServerEnd::Held;
       },
       true, End::Settled, true},
      {"never accepted before the deadline",
       [](const platform::LoopbackConnection&) { return platform::ServerEnd::Pending; }, false,
       End::Deadline, false},
  };
  for (const auto& c : cases) {
    OkServer server;
    const auto result = probe_health(server.port(), Clock::now() + 400ms, c.server_end);
    EXPECT_EQ(result.healthy, c.healthy) << c.name;
    EXPECT_EQ(result.end, c.end) << c.name;
    EXPECT_EQ(!server.request().empty(), c.asked) << c.name;
  }
}

TEST(WaitForBackend, DeadlinePassedBeforeTheFirstCycle) {
  LoopbackServer server([](int fd) { test::send_all(fd, kOk); });
  BackendSlot slot;
  const auto outcome = wait_for_backend(server.port(), Clock::now(), slot);
  EXPECT_EQ(outcome.kind, WaitOutcome::Kind::TimedOut);
  EXPECT_EQ(server.connections(), 0);
}

// The fixture interpreter as the recorded backend, started on `port`.
void launch_fixture(BackendSlot& slot, const test::AppFolder& app, std::uint16_t port) {
  const auto launched = slot.launch(
      launch_plan(app / "server/.venv/bin/python3", app.path(), web_ui_dir(app.path()), port));
  ASSERT_TRUE(launched) << launched.error().text;
  ASSERT_EQ(*launched, Launched::Recorded);
}

// The backend answers on 127.0.0.1 while a stranger holds the port under an IPv6
// address: the backend is ready, at its first answer.
TEST(WaitForBackend, AStrangerUnderAnotherAddressDoesNotHoldUpTheBackend) {
  using Family = LoopbackServer::Family;
  const struct {
    const char* name;
    std::optional<Family> stranger;
  } cases[] = {
      {"nobody else", std::nullopt},
      {"[::1]", Family::V6},
      {"[::], IPv6 only", Family::V6Any},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = platform::bind_free_loopback_port(1);
    ASSERT_TRUE(port);
    std::optional<LoopbackServer> stranger;
    if (c.stranger) {
      stranger.emplace(
          [](int fd) {
            test::read_request(fd);
            test::send_all(fd, kOk);
          },
          *port, *c.stranger);
      ASSERT_TRUE(stranger->bound());
    }
    test::AppFolder app("ok\n");
    BackendSlot slot;
    launch_fixture(slot, app, *port);
    const auto outcome = wait_for_backend(*port, Clock::now() + 10s, slot);
    EXPECT_EQ(outcome.kind, WaitOutcome::Kind::Ready);
    if (stranger) {
      EXPECT_EQ(stranger->connections(), 0);
    }
    slot.close_and_kill();
  }
}

TEST(WaitForBackend, UnhealthyUntilTheDeadline) {
  auto port = platform::bind_free_loopback_port(1);
  ASSERT_TRUE(port);
  test::AppFolder app("503\n");
  BackendSlot slot;
  launch_fixture(slot, app, *port);
  // Long enough for a slow interpreter start and two probes with the pause between,
  // under a sanitizer on a loaded machine too.
  const auto outcome = wait_for_backend(*port, Clock::now() + 10s, slot);
  EXPECT_EQ(outcome.kind, WaitOutcome::Kind::TimedOut);
  slot.close_and_kill();
  const auto requests = test::read_file(app / "starts/0.requests");
  EXPECT_GE(std::count(requests.begin(), requests.end(), '\n'), 2)
      << "probed again after the pause";
}

// Healthy answers from a socket the backend does not hold: a stranger took the
// port. While the backend runs that is a failed cycle; once it has ended, the exit.
TEST(WaitForBackend, AnswerFromAStrangersSocketIsNotReady) {
  LoopbackServer squatter([](int fd) {
    test::read_request(fd);
    test::send_all(fd, kOk);
  });
  const struct {
    const char* name;
    const char* backend;
    WaitOutcome::Kind kind;
  } cases[] = {
      {"backend running", "exec sleep 30", WaitOutcome::Kind::TimedOut},
      {"backend ended", "exit 4", WaitOutcome::Kind::Exited},
  };
  for (const auto& c : cases) {
    BackendSlot slot;
    slot.put(test::spawn_sh(c.backend));
    if (c.kind == WaitOutcome::Kind::Exited) // ended before the first answer is judged
      while (slot.state().kind != SlotState::Kind::Ended)
        std::this_thread::sleep_for(10ms);
    // Time for a few cycles even on a loaded machine.
    const auto outcome = wait_for_backend(squatter.port(), Clock::now() + 2s, slot);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    slot.kill_backend();
  }
  EXPECT_GE(squatter.connections(), 2) << "the squatter was connected to and not asked";
}

TEST(WaitForBackend, EndedBackendIsNoticedBetweenCycles) {
  auto port = platform::bind_free_loopback_port(1);
  ASSERT_TRUE(port);
  BackendSlot slot;
  slot.put(test::spawn_sh("exit 5"));
  const auto outcome = wait_for_backend(*port, Clock::now() + 10s, slot);
  EXPECT_EQ(outcome.kind, WaitOutcome::Kind::Exited);
  EXPECT_EQ(outcome.status, (platform::ExitStatus{platform::ExitStatus::Kind::Code, 5}));
  slot.kill_backend();
}

TEST(WaitForBackend, ClosedSlotStopsTheWait) {
  auto port = platform::bind_free_loopback_port(1);
  ASSERT_TRUE(port);
  BackendSlot slot;
  slot.close_and_kill();
  const auto outcome = wait_for_backend(*port, Clock::now() + 10s, slot);
  EXPECT_EQ(outcome.kind, WaitOutcome::Kind::Stopped);
}

} // namespace
} // namespace mx::backend
