/*
 * Page commands are matched by name, checked and answered through their responder; the window's
 * own hand-offs instead pass a throttle that remembers the last request and the last open.
 */
#include "shell/opener.h"

#include "platform/desktop.h"
#include "platform/json.h"

#include <optional>

namespace mx::shell {

namespace {

// A serialised URL never holds spaces or control characters; one that does was not
// made by the page's own URL parser and is not passed on to the desktop.
bool plain_text(std::string_view s) {
  // Uncast, UTF-8 bytes from 0x80 up could be negative and pass for control characters.
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return false;
  return !s.empty();
}

void answer(const Responder& responder, const Result<void>& r) {
  if (r)
    responder.resolve("null");
  else
    responder.reject(r.error().text);
}

} // namespace

bool OutsideOpener::open(const std::string& url, unsigned long input) {
  const auto now = now_();
  const bool same_gesture =
      last_request_ && input == last_input_ && now - *last_request_ < kSameGesture;
  const bool repeat = last_open_ && url == last_url_ && now - *last_open_ < kRepeat;
  // Dropped requests count too: with no new input, requests at 0, 0.8 and 1.6 s open only the
  // first.
  last_request_ = now;
  last_input_ = input;
  if (same_gesture || repeat || !open_)
    return false;
  // Dropped repeats don't extend the span: after an open at 0 s and a drop at 1.5 s, the address
  // passes at 2 s on new input.
  last_open_ = now;
  last_url_ = url;
  open_(url);
  return true;
}

std::string opener_refusal_text(std::string_view url) {
  return "Not allowed to open URL " + std::string(url);
}

bool handle_opener_call(Invoke& call, const UrlFilter& allowed) {
  if (call.command == kOpenUrlCommand) {
    auto url = json_string_member(call.payload_json, "url");
    if (!url) {
      call.responder.reject("opener.open_url needs the string argument \"url\"");
    } else if (!plain_text(*url) || !allowed || !allowed(*url)) {
      // An unset filter refuses every address; calling it would throw.
      call.responder.reject(opener_refusal_text(*url));
    } else {
      answer(call.responder, platform::open_with_default_handler(*url));
    }
    return true;
  }
  if (call.command == kRevealCommand) {
    auto path = json_string_member(call.payload_json, "path");
    if (!path || path->empty())
      call.responder.reject("opener.reveal_in_folder needs the string argument \"path\"");
    else
      answer(call.responder, platform::reveal_in_folder(*path));
    // Also true after a rejection: the call has had its one answer.
    return true;
  }
  return false;
}

} // namespace mx::shell
