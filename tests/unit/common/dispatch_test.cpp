/*
 * Drives dispatch_page_call with a recording policy, an opener check that refuses, and a handler
 * that knows one command, then checks the answer and who was consulted. A call that lacks a name
 * or arguments, or is not from the top page, is answered before the policy is asked; after the
 * policy come the opener and then the handler. The answer has to arrive before dispatch_page_call
 * returns, because the results are read straight after it.
 */
#include "shell/dispatch.h"

#include "shell/responder_fn.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mx::shell {
namespace {

// Allows every name but "refused", and records what it was asked.
class ListPolicy : public AccessPolicy {
public:
  bool allows(std::string_view command, const Caller& caller) const override {
    asked.push_back(std::string(command) + " " + caller.window_label + " " + caller.url +
                    (caller.local ? " local" : " remote"));
    return command != "refused";
  }
  // Mutable because allows() is const. The table test only looks at whether this is empty, not at
  // the recorded text.
  mutable std::vector<std::string> asked;
};

struct Answer {
  int count = 0;
  bool ok = false;
  std::string text;
};

// A row with policy_asked true and handler_called false was stopped in between, either by the
// policy's own refusal or by the opener.
struct Case {
  const char* name;
  std::optional<JsonString> command;
  std::optional<std::string> args = "null";
  bool from_top_page = true;
  bool with_policy = true;
  bool ok;
  const char* text;
  bool policy_asked;
  bool handler_called;
};

TEST(PageCallDispatch, PolicyFirstThenOpenerThenHandlerOneAnswerEach) {
  const Case cases[] = {
      {"the handler's command", JsonString{"mine"}, "{\"a\":1}", true, true, true, "{\"a\":1}",
       true, true},
      {"nobody's command", JsonString{"dramabox_login"}, "null", true, true, false,
       "Command dramabox_login not found", true, true},
      {"refused by the policy", JsonString{"refused"}, "null", true, true, false,
       "Command refused not allowed by ACL", true, false},
      {"no policy refuses everything", JsonString{"mine"}, "null", true, false, false,
       "Command mine not allowed by ACL", false, false},
      {"not from the top page", JsonString{"mine"}, "null", false, true, false,
       "Command mine not allowed by ACL", false, false},
      {"a name with an unpaired surrogate", JsonString{"mine\xEF\xBF\xBD", false}, "null", true,
       true, false, "Command mine\xEF\xBF\xBD not allowed by ACL", false, false},
      {"an empty name", JsonString{""}, "null", true, true, false, "Command  not allowed by ACL",
       false, false},
      {"no name", std::nullopt, "null", true, true, false, kMalformedCallText, false, false},
      {"no arguments", JsonString{"mine"}, std::nullopt, true, true, false, kMalformedCallText,
       false, false},
      {"the opener's command goes to the opener, not the handler",
       JsonString{std::string(kOpenUrlCommand)}, "{\"url\":\"https://example.com/\"}", true, true,
       false, "Not allowed to open URL https://example.com/", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created even when the row installs no policy, so that the check on asked below has an object
    // to read and finds it empty.
    auto policy = std::make_shared<ListPolicy>();
    bool handler_called = false;
    Dispatch to;
    if (c.with_policy)
      to.policy = policy;
    to.opener_allows = [](std::string_view) { return false; };
    // The flag is set before the name is compared, so "nobody's command" counts as a handler call;
    // returning false there is what leads to the "not found" answer.
    to.commands = [&](Invoke& call) {
      handler_called = true;
      if (call.command != "mine")
        return false;
      EXPECT_EQ(call.caller.window_label, "main");
      EXPECT_EQ(call.caller.url, "http://127.0.0.1:8765/page");
      EXPECT_FALSE(call.caller.local);
      // Echoing the payload lets the first row prove that {"a":1} arrives unchanged.
      call.responder.resolve(call.payload_json);
      return true;
    };
    Answer answer;
    PageCall call;
    call.name = c.command;
    call.args_json = c.args;
    call.from_top_page = c.from_top_page;
    call.page_url = "http://127.0.0.1:8765/page";
    call.responder = make_responder([&](bool ok, std::string text) {
      // A second answer would overwrite the first unnoticed, hence the count. With no answer at
      // all the count stays 0.
      ++answer.count;
      answer.ok = ok;
      answer.text = std::move(text);
    });
    dispatch_page_call(std::move(call), to);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.text, c.text);
    EXPECT_EQ(!policy->asked.empty(), c.policy_asked);
    EXPECT_EQ(handler_called, c.handler_called);
  }
}

TEST(PageCallDispatch, EmptyArgumentsReachTheHandlerAsNull) {
  std::string seen;
  Dispatch to;
  to.policy = std::make_shared<ListPolicy>();
  to.commands = [&](Invoke& call) {
    seen = call.payload_json;
    call.responder.resolve("null");
    return true;
  };
  PageCall call;
  call.name = JsonString{"mine"};
  // Empty is not the same as absent: std::nullopt is answered as a malformed call in the table
  // above, while "" goes through as "null".
  call.args_json = "";
  call.from_top_page = true;
  call.start_page = true;
  call.responder = make_responder([](bool, std::string) {});
  dispatch_page_call(std::move(call), to);
  EXPECT_EQ(seen, "null");
}

} // namespace
} // namespace mx::shell
