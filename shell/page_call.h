// A page's call to the host: who makes it, the policy that judges it, the
// handler that takes it and the one answer it gets.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace mx::shell {

// Who makes a page call, as the engine vouches for it.
struct Caller {
  std::string window_label;
  std::string url;    // the calling frame's URL
  bool local = false; // the URL is the shell's own embedded-content address
};

class AccessPolicy {
public:
  virtual ~AccessPolicy() = default;
  virtual bool allows(std::string_view command, const Caller& caller) const = 0;
};

// Answers one page call, once, from any thread. The reply reaches the page on the
// UI thread. A Responder dropped without an answer rejects the call.
class Responder {
public:
  struct Impl;
  Responder() = default;
  explicit Responder(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void resolve(std::string json) const;   // promise resolves with this JSON value
  void reject(std::string message) const; // promise rejects with Error(message)

private:
  std::shared_ptr<Impl> impl_;
};

struct Invoke {
  std::string command;
  std::string payload_json; // the call's arguments, as JSON text
  Caller caller;
  Responder responder;
};

// Returns true when it took the call (and owns answering it), false when not:
// the shell then answers "Command {} not found".
using CommandHandler = std::function<bool(Invoke& call)>;

} // namespace mx::shell
