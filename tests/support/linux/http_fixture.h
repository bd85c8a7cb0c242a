// A tiny HTTP/1.0 server on 127.0.0.1 (or ::1) for window tests: fixed pages by
// path, and a record of every path asked for.
#pragma once

#include "tests/support/linux/loopback_server.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mx::test {

class HttpFixture {
public:
  using Loopback = LoopbackServer::Family;
  explicit HttpFixture(std::map<std::string, std::string> pages, Loopback on = Loopback::V4);
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  // The next `count` requests for `path` get no answer: the connection is held
  // open until the fixture ends (Hang) or closed at once (Close).
  enum class Fault { Hang, Close };
  void fail_next(const std::string& path, Fault fault, int count = 1);

  // 0 when the server could not listen (no IPv6 loopback here).
  std::uint16_t port() const { return server_.port(); }
  std::vector<std::string> requests() const;
  bool requested(const std::string& prefix) const;

private:
  void answer(int fd);
  const std::map<std::string, std::string> pages_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::map<std::string, std::vector<Fault>> faults_;
  // Connections left hanging; closed once the server's thread has stopped.
  struct Held {
    ~Held();
    std::vector<int> fds;
  } held_;
  LoopbackServer server_; // last: its thread stops before the members above go
};

} // namespace mx::test
