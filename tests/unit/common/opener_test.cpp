#include "policy/policy.h"
#include "shell/opener.h"
#include "shell/responder_fn.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using mx::shell::kOpenUrlCommand;
using mx::shell::kRevealCommand;

TEST(OpenerAllowList, AdmitsMailTelephoneAndWebAddressesOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/", true},
      {"https://example.com", true},
      {"HTTPS://EXAMPLE.COM/a?b=c#d", true},
      {"http://example.com/path", true},
      {"http://127.0.0.1/", true},
      {"mailto:someone@example.com?subject=hi", true},
      {"mailto:", true},
      {"tel:+86-10-1234-5678", true},
      // A hostname without a port admits the default port only.
      {"https://example.com:8443/", false},
      {"http://127.0.0.1:8765/", false},
      {"https://example.com:443/", true},
      {"file:///etc/passwd", false},
      {"file://host/share", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"blob:https://example.com/0f0e", false},
      {"ftp://example.com/", false},
      {"ws://example.com/", false},
      {"smb://host/share", false},
      {"mailto://host/", false}, // an authority where the pattern has none
      {"mailto://:5/", false},
      {"MAILTO:a@b", true},
      {"mailto:///x", true},
      {"https://[::1]/", true},
      {"https://user:pw@example.com/", true},
      {"http://", false},
      {"https://a b/", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mx::policy::opener_url_allowed(c.url), c.allowed) << c.url;
}

struct Outcome {
  bool taken = false;
  std::optional<bool> ok; // nothing: not answered by the handler
  std::string text;
};

// Runs the opener's handler with a filter that records what it was asked and
// refuses everything, so nothing reaches the desktop.
Outcome run(std::string command, std::string payload, std::vector<std::string>* asked = nullptr) {
  const mx::shell::UrlFilter refuse_all = [asked](std::string_view url) {
    if (asked)
      asked->emplace_back(url);
    return false;
  };
  Outcome out;
  {
    mx::shell::Invoke call;
    call.command = std::move(command);
    call.payload_json = std::move(payload);
    call.responder = mx::shell::make_responder([&out](bool ok, std::string text) {
      if (text == mx::shell::kUnansweredText)
        return;
      out.ok = ok;
      out.text = std::move(text);
    });
    out.taken = mx::shell::handle_opener_call(call, refuse_all);
  }
  return out;
}

TEST(OpenerPlugin, RefusesAddressesOutsideTheAllowList) {
  std::vector<std::string> asked;
  auto o = run(std::string(kOpenUrlCommand), R"({"url":"file:///etc/passwd"})", &asked);
  EXPECT_TRUE(o.taken);
  EXPECT_EQ(o.ok, false);
  EXPECT_EQ(o.text, "Not allowed to open URL file:///etc/passwd");
  EXPECT_EQ(asked, std::vector<std::string>{"file:///etc/passwd"});

  // The filter sees the decoded string.
  asked.clear();
  o = run(std::string(kOpenUrlCommand),
          R"({ "other": [1, {"x": null}], "url" : "https:\/\/x\u002Fy\u00e9" })", &asked);
  EXPECT_EQ(o.ok, false);
  EXPECT_EQ(asked, std::vector<std::string>{"https://x/y\xc3\xa9"});
}

TEST(OpenerPlugin, NeverPassesAddressesWithSpacesOrControls) {
  // Even a filter that admits everything does not let these through.
  const mx::shell::UrlFilter admit_all = [](std::string_view) { return true; };
  for (const char* payload : {R"({"url":"https://a b/"})", R"({"url":" https://a/"})",
                              R"({"url":"https://a/\n"})", R"({"url":""})"}) {
    std::optional<std::string> rejected;
    mx::shell::Invoke call;
    call.command = std::string(kOpenUrlCommand);
    call.payload_json = payload;
    call.responder = mx::shell::make_responder([&](bool ok, std::string text) {
      if (!ok)
        rejected = text;
    });
    EXPECT_TRUE(mx::shell::handle_opener_call(call, admit_all));
    ASSERT_TRUE(rejected.has_value()) << payload;
    EXPECT_EQ(rejected->rfind("Not allowed to open URL ", 0), 0u) << payload;
  }
}

TEST(OpenerPlugin, NeedsItsStringArgument) {
  for (const char* payload : {"", "{}", "null", R"({"url":1})", R"({"url":null})", R"({"url":"x")",
                              R"({"url":"x"} trailing)", R"(["url","x"])", R"({"url":"\ud800"})"}) {
    auto o = run(std::string(kOpenUrlCommand), payload);
    EXPECT_TRUE(o.taken) << payload;
    EXPECT_EQ(o.ok, false) << payload;
    EXPECT_EQ(o.text, "opener.open_url needs the string argument \"url\"") << payload;
  }
  for (const char* payload : {"{}", R"({"path":""})", R"({"path":7})"}) {
    auto o = run(std::string(kRevealCommand), payload);
    EXPECT_TRUE(o.taken) << payload;
    EXPECT_EQ(o.ok, false) << payload;
    EXPECT_EQ(o.text, "opener.reveal_in_folder needs the string argument \"path\"") << payload;
  }
}

TEST(OpenerPlugin, LeavesOtherCommandsToTheShell) {
  for (const char* command :
       {"opener.open_path", "OPENER.OPEN_URL", "dramabox_clear_login", "window.title", ""}) {
    auto o = run(command, R"({"url":"https://example.com/"})");
    EXPECT_FALSE(o.taken) << command;
    EXPECT_FALSE(o.ok.has_value()) << command;
  }
}

// One gesture, one outside window: what follows the last request within a
// second, with no press of the user's between, is the same gesture's; the same
// address is not opened twice within two.
TEST(OutsideOpener, HandsOnOneAddressPerGesture) {
  using namespace std::chrono_literals;
  using mx::shell::OutsideOpener;
  struct Request {
    std::chrono::milliseconds after; // since the request before
    const char* url;
    bool handed_on;
    unsigned long input = 0; // the user's presses so far
  };
  struct Row {
    const char* name;
    std::vector<Request> requests;
  };
  const Row rows[] = {
      {"a burst after one click",
       {{0ms, "https://a/", true},
        {1ms, "https://b/", false},
        {1ms, "https://a/", false},
        {1ms, "https://c/", false}}},
      {"a burst that goes on stays one gesture",
       {{0ms, "https://a/", true},
        {900ms, "https://b/", false},
        {900ms, "https://c/", false},
        {900ms, "https://d/", false},
        {1000ms, "https://e/", true}}},
      {"two clicks apart", {{0ms, "https://a/", true}, {1500ms, "https://b/", true}}},
      {"two clicks in quick turns",
       {{0ms, "https://a/", true, 1},
        {200ms, "https://b/", true, 2},
        {1ms, "https://c/", false, 2}}},
      {"a double click on one link",
       {{0ms, "https://a/", true, 1}, {150ms, "https://a/", false, 2}}},
      {"the same address twice within two seconds",
       {{0ms, "https://a/", true}, {1500ms, "https://a/", false}, {1000ms, "https://a/", true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mx::shell::Clock::time_point now{};
    std::vector<std::string> opened, want;
    OutsideOpener opener([&] { return now; },
                         [&](const std::string& url) { opened.push_back(url); });
    for (const auto& r : row.requests) {
      now += r.after;
      EXPECT_EQ(opener.open(r.url, r.input), r.handed_on) << r.url;
      if (r.handed_on)
        want.push_back(r.url);
    }
    EXPECT_EQ(opened, want);
  }
}

} // namespace
