/*
 * Copies of a Responder share one Impl, whose atomic flag lets a single answer through.
 */
#include "shell/responder_fn.h"

#include <atomic>

namespace mx::shell {

struct Responder::Impl {
  explicit Impl(AnswerFn fn) : answer(std::move(fn)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { send(false, kUnansweredText); }

  void send(bool ok, std::string text) {
    // The exchange tests and sets in one step, so of two racing threads just one passes.
    if (answered.exchange(true))
      return;
    if (answer)
      answer(ok, std::move(text));
  }

  AnswerFn answer;
  std::atomic<bool> answered{false};
};

void Responder::resolve(std::string json) const {
  // A default-constructed Responder has no Impl and drops its answer.
  if (impl_)
    impl_->send(true, std::move(json));
}

void Responder::reject(std::string message) const {
  if (impl_)
    impl_->send(false, std::move(message));
}

Responder make_responder(AnswerFn answer) {
  return Responder(std::make_shared<Responder::Impl>(std::move(answer)));
}

} // namespace mx::shell
