/*
 * Serves canned pages from one background thread, one connection at a time, and can be told to
 * fail chosen requests. The constructor binds and listens before the thread starts, so a client
 * may connect as soon as it knows the port. Test threads queue faults and read the request log
 * while serve consumes and appends to them, both under mutex_.
 */
#include "http_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace mx::test {

HttpFixture::HttpFixture(std::map<std::string, std::string> pages, Loopback on)
    : pages_(std::move(pages)) {
  // Zeroed, so the port asked for is 0 and the kernel picks a free one; getsockname then reports
  // which.
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (on == Loopback::V6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    len = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *addr;
  }
  listener_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  // On failure port_ stays 0 and no thread starts; the destructor still closes the socket.
  if (listener_ < 0 || ::bind(listener_, addr, len) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, addr, &len) != 0)
    return;
  port_ = ntohs(on == Loopback::V6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpFixture::~HttpFixture() {
  stop_ = true;
  // Joining first means the thread no longer uses the listener or held_ when they are closed, so
  // held_ needs no lock.
  if (thread_.joinable())
    thread_.join();
  if (listener_ >= 0)
    ::close(listener_);
  for (int fd : held_)
    ::close(fd);
}

void HttpFixture::fail_next(const std::string& path, Fault fault, int count) {
  std::lock_guard lock(mutex_);
  auto& queue = faults_[path];
  // Faults add up and are used in order: after a count of 2, the third request for the path is
  // answered normally.
  queue.insert(queue.end(), count, fault);
}

std::vector<std::string> HttpFixture::requests() const {
  // The copy lets callers walk the list while the server keeps appending.
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpFixture::requested(const std::string& prefix) const {
  for (const auto& r : requests())
    if (r.rfind(prefix, 0) == 0)
      return true;
  return false;
}

void HttpFixture::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms timeout lets the loop notice stop_ when no client comes.
    if (::poll(&p, 1, 50) <= 0)
      continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 5000) <= 0)
        break;
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      request.append(buf, static_cast<size_t>(n));
    }
    // "GET /path HTTP/1.1"
    const auto sp1 = request.find(' ');
    // Without a first space, sp1 + 1 wraps to 0 and this search finds nothing either, leaving the
    // target empty.
    const auto sp2 = request.find(' ', sp1 + 1);
    std::string target = sp1 == std::string::npos || sp2 == std::string::npos
                             ? std::string()
                             : request.substr(sp1 + 1, sp2 - sp1 - 1);
    // Pages and faults are looked up without the query, but the log keeps it: "/a?b=1" is logged
    // whole and matched as "/a".
    const std::string path = target.substr(0, target.find('?'));
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex_);
      // Logged before any fault applies, so failed requests count too.
      requests_.push_back(target);
      if (auto f = faults_.find(path); f != faults_.end() && !f->second.empty()) {
        fault = f->second.front();
        f->second.erase(f->second.begin());
      }
    }
    if (fault == Fault::Hang) {
      held_.push_back(client);
      continue;
    }
    if (fault == Fault::Close) {
      ::close(client);
      continue;
    }
    auto it = pages_.find(path);
    const std::string body = it == pages_.end() ? "not found" : it->second;
    const std::string head = std::string("HTTP/1.0 ") +
                             (it == pages_.end() ? "404 Not Found" : "200 OK") +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string answer = head + body;
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

} // namespace mx::test
