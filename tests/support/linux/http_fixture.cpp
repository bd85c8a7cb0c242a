/*
 * Serves one request per connection on the server's thread: it reads the head, records the target,
 * takes the path's next queued fault if there is one, and otherwise sends the page or a 404. The
 * mutex guards the record and the fault queues, which test threads use too; the pages are const
 * and read without it.
 */
#include "tests/support/linux/http_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace mx::test {

// The other members are constructed before server_, whose thread may call answer() at once.
HttpFixture::HttpFixture(std::map<std::string, std::string> pages, Loopback on)
    : pages_(std::move(pages)), server_([this](int fd) { answer(fd); }, 0, on) {}

HttpFixture::Held::~Held() {
  for (int fd : fds)
    ::close(fd);
}

void HttpFixture::fail_next(const std::string& path, Fault fault, int count) {
  std::lock_guard lock(mutex_);
  auto& queue = faults_[path];
  // Faults queue up behind earlier ones: two Close and then one Hang for a path shut two
  // connections and hold the third.
  queue.insert(queue.end(), count, fault);
}

std::vector<std::string> HttpFixture::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpFixture::requested(const std::string& prefix) const {
  for (const auto& r : requests())
    if (r.rfind(prefix, 0) == 0)
      return true;
  return false;
}

void HttpFixture::answer(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    // The five seconds apply to each wait, not to the whole head, and keep a silent client from
    // blocking the only server thread for good.
    pollfd c{fd, POLLIN, 0};
    if (::poll(&c, 1, 5000) <= 0)
      break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    request.append(buf, static_cast<size_t>(n));
  }
  // "GET /path HTTP/1.1"
  const auto sp1 = request.find(' ');
  // With no space at all, sp1 + 1 wraps round to 0; target is empty in that case whatever this
  // finds.
  const auto sp2 = request.find(' ', sp1 + 1);
  const std::string target = sp1 == std::string::npos || sp2 == std::string::npos
                                 ? std::string()
                                 : request.substr(sp1 + 1, sp2 - sp1 - 1);
  // Faults and pages go by the path alone, so "/a?x=1" is looked up as "/a", while the record
  // keeps the query.
  const std::string path = target.substr(0, target.find('?'));
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
    if (auto f = faults_.find(path); f != faults_.end() && !f->second.empty()) {
      fault = f->second.front();
      f->second.erase(f->second.begin());
    }
    if (fault == Fault::Hang) {
      held_.fds.push_back(::dup(fd)); // the server closes its own copy
      return;
    }
  }
  if (fault == Fault::Close)
    return;
  auto it = pages_.find(path);
  const std::string body = it == pages_.end() ? "not found" : it->second;
  const std::string head = std::string("HTTP/1.0 ") +
                           (it == pages_.end() ? "404 Not Found" : "200 OK") +
                           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  send_all(fd, head + body);
}

} // namespace mx::test
