// Responders backed by a plain function. The shell's channel makes its replies
// with this; tests use it to record what a handler answered.
#pragma once

#include "shell/page_call.h"

#include <functional>
#include <string>

namespace mx::shell {

// Receives the one answer of a call: ok with the JSON value, or not ok with the
// error message.
using AnswerFn = std::function<void(bool ok, std::string text)>;

// The text a call is rejected with when its Responder is dropped unanswered.
inline constexpr const char* kUnansweredText = "the call was dropped";

// A Responder whose first answer goes to `answer`; later answers are ignored. When
// the last copy goes away unanswered, `answer` gets (false, kUnansweredText).
// `answer` runs on the thread that answers (or drops the last copy).
Responder make_responder(AnswerFn answer);

} // namespace mx::shell
