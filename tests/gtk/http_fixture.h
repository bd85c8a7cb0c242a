// A tiny HTTP/1.0 server on 127.0.0.1 (or ::1) for window tests: fixed pages by
// path, and a record of every path asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mx::test {

class HttpFixture {
public:
  enum class Loopback { V4, V6 };
  explicit HttpFixture(std::map<std::string, std::string> pages, Loopback on = Loopback::V4);
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  // The next `count` requests for `path` get no answer: the connection is held
  // open until the fixture ends (Hang) or closed at once (Close).
  enum class Fault { Hang, Close };
  void fail_next(const std::string& path, Fault fault, int count = 1);

  // 0 when the server could not listen (no IPv6 loopback here).
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const;
  bool requested(const std::string& prefix) const;

private:
  void serve();
  std::map<std::string, std::string> pages_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::map<std::string, std::vector<Fault>> faults_;
  std::vector<int> held_; // serving thread only
  std::thread thread_;
};

} // namespace mx::test
