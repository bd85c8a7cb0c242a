#include "policy/policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using mx::shell::Caller;

const char* const kAllowed = "allowed";
const char* const kStartPage = "marlowix://localhost/index.html";

struct DecisionCase {
  const char* command;
  const char* window;
  bool local;
  const char* url;
  const char* expected; // kAllowed or the refusal text
};

// The shell's answer to a refused call, so that a row reads as the page sees it.
std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// The backend this run started answers on port 8765.
const char* const kBackendOrigin = "http://127.0.0.1:8765";

std::shared_ptr<mx::shell::BackendOrigin> learned(const char* origin) {
  auto holder = std::make_shared<mx::shell::BackendOrigin>();
  if (origin) {
    EXPECT_TRUE(holder->learn(origin));
  }
  return holder;
}

std::string decide(std::string_view command, const Caller& caller) {
  static const auto policy = mx::policy::access_policy(learned(kBackendOrigin));
  return policy->allows(command, caller) ? kAllowed : not_allowed_text(command);
}

void check(const DecisionCase& c) {
  const Caller caller{c.window, c.url, c.local};
  EXPECT_EQ(decide(c.command, caller), std::string(c.expected))
      << c.command << " from window '" << c.window << "' " << (c.local ? "local " : "remote ")
      << c.url;
}

TEST(AccessPolicy, BackendPagesReachOnlyTheOwnCommands) {
  const DecisionCase cases[] = {
      {"dramabox_clear_login", "main", false, "http://127.0.0.1:8765/", kAllowed},
      {"dramabox_clear_login", "main", false, "http://127.0.0.1:8765/deep/path/x.html?a=1&b=2#top",
       kAllowed},
      // Another server on the same address is not the backend this run started.
      {"dramabox_clear_login", "main", false, "http://127.0.0.1:40123/deep/path/x.html?a=1&b=2#top",
       "Command dramabox_clear_login not allowed by ACL"},
      {"dramabox_clear_login", "main", false, "http://127.0.0.1:8766/",
       "Command dramabox_clear_login not allowed by ACL"},
      {"dramabox_clear_login", "main", false, "http://127.0.0.1/",
       "Command dramabox_clear_login not allowed by ACL"},
      // Allowed here, answered "not found" by the dispatch.
      {"dramabox_login", "main", false, "http://127.0.0.1:8765/", kAllowed},
      // Built-in operations stay with the start page, the opener included.
      {"window.title", "main", false, "http://127.0.0.1:8765/",
       "Command window.title not allowed by ACL"},
      {"event.listen", "main", false, "http://127.0.0.1:8765/",
       "Command event.listen not allowed by ACL"},
      {"opener.open_url", "main", false, "http://127.0.0.1:8765/",
       "Command opener.open_url not allowed by ACL"},
      {"window.destroy", "main", false, "http://localhost:8765/",
       "Command window.destroy not allowed by ACL"},
      // Not the main window.
      {"dramabox_clear_login", "other", false, "http://127.0.0.1:8765/",
       "Command dramabox_clear_login not allowed by ACL"},
      {"dramabox_clear_login", "Main", false, "http://127.0.0.1:8765/",
       "Command dramabox_clear_login not allowed by ACL"},
      {"dramabox_clear_login", "", false, "http://127.0.0.1:8765/",
       "Command dramabox_clear_login not allowed by ACL"},
      // Names are exact.
      {"DRAMABOX_CLEAR_LOGIN", "main", false, "http://127.0.0.1:8765/",
       "Command DRAMABOX_CLEAR_LOGIN not allowed by ACL"},
      {"dramabox_clear_login ", "main", false, "http://127.0.0.1:8765/",
       "Command dramabox_clear_login  not allowed by ACL"},
      {"allow-dramabox-clear-login", "main", false, "http://127.0.0.1:8765/",
       "Command allow-dramabox-clear-login not allowed by ACL"},
  };
  for (const auto& c : cases)
    check(c);
}

// Pages that are not the loopback backend over plain http, and spellings of a URL
// that try to look like it.
TEST(AccessPolicy, OtherPagesReachNothing) {
  struct UrlCase {
    const char* url;
    bool backend;
  };
  const UrlCase urls[] = {
      {"http://127.0.0.1:1@evil.test/", false},
      {"http://127.0.0.1:8765@evil.test/", false},
      {"http://127.0.0.1.evil.test/", false},
      // The other loopback name: it may resolve to [::1], where a stranger can
      // serve the backend's port.
      {"http://localhost:5173/", false},
      {"http://localhost/deeper/?q", false},
      {"HTTP://LocalHost:1", false},
      {"http://localhost:9/x", false},
      {"http://localhost.evil.test/", false},
      {"http://evil.test/?http://127.0.0.1/", false},
      {"http://evil.test/#http://localhost/", false},
      {"https://127.0.0.1/", false},
      {"https://127.0.0.1:8765/", false},
      {"https://localhost:8765/", false},
      {"ws://127.0.0.1:8765/", false},
      {"http://[::1]:5/", false},
      {"http://[::ffff:127.0.0.1]:5/", false},
      {"http://127.0.0.2/", false},
      {"http://127.1.0.1/", false},
      {"http://0.0.0.0:8765/", false},
      {"http://192.168.1.10:8765/", false},
      {"http://localhost.:8765/", false}, // a different host to the URL standard
      {"http://127.0.0.1:99999/", false}, // no such port: unparsable
      {"file:///etc/passwd", false},
      {"file://127.0.0.1/x", false},
      {"data:text/html,<script>1</script>", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"javascript:alert(1)", false},
      {"blob:http://127.0.0.1:8765/0f0e", false},
      {"marlowix://localhost/index.html", false},
      {"", false},
      {"null", false}, // an opaque origin
      {"127.0.0.1:8765", false},
      // The same host in other spellings is the same backend.
      {"http://%31%32%37.0.0.1:8765/", true},
      {"http://2130706433:8765/", true},
      {"http://0x7f.1:8765/", true},
      {"http://0177.0.0.1:8765/", true},
      {"http://127.0.0.1.:8765/", true},
      {"http://user:pw@127.0.0.1:8765/", true},
      {"http:\\\\127.0.0.1:8765\\x", true},
  };
  for (const auto& u : urls) {
    for (const char* command : {"dramabox_clear_login", "dramabox_login", "window.title"}) {
      const bool allowed = u.backend && std::string_view(command) != "window.title";
      const auto expected = allowed ? std::string(kAllowed) : not_allowed_text(command);
      check({command, "main", false, u.url, expected.c_str()});
    }
  }
}

// Before the hand-over no remote page is the backend; the origin is learned once.
TEST(AccessPolicy, BackendOriginCountsOnlyOnceLearned) {
  auto holder = learned(nullptr);
  const auto policy = mx::policy::access_policy(holder);
  const Caller backend{"main", "http://127.0.0.1:8765/", false};
  const Caller start{"main", kStartPage, true};
  EXPECT_FALSE(policy->allows("dramabox_clear_login", backend));
  EXPECT_TRUE(policy->allows("dramabox_clear_login", start));

  EXPECT_TRUE(holder->learn(kBackendOrigin));
  EXPECT_TRUE(policy->allows("dramabox_clear_login", backend));
  // A second hand-over cannot move the grant elsewhere.
  EXPECT_FALSE(holder->learn("http://127.0.0.1:9999"));
  EXPECT_TRUE(policy->allows("dramabox_clear_login", backend));
  EXPECT_FALSE(policy->allows("dramabox_clear_login", {"main", "http://127.0.0.1:9999/", false}));

  // A policy built without a holder never admits a remote page.
  const auto bare = mx::policy::access_policy(nullptr);
  EXPECT_FALSE(bare->allows("dramabox_clear_login", backend));
  EXPECT_TRUE(bare->allows("dramabox_clear_login", start));
}

TEST(AccessPolicy, StartPageReachesTheDefaultSetAndTheOwnCommands) {
  const DecisionCase cases[] = {
      {"dramabox_clear_login", "main", true, kStartPage, kAllowed},
      {"dramabox_login", "main", true, kStartPage, kAllowed},
      {"window.title", "main", true, kStartPage, kAllowed},
      {"window.toggle_maximize", "main", true, kStartPage, kAllowed},
      {"window.destroy", "main", true, kStartPage, kAllowed},
      {"opener.open_url", "main", true, kStartPage, kAllowed},
      {"opener.reveal_in_folder", "main", true, kStartPage, kAllowed},
      // Never granted: creating, changing windows, opening a path.
      {"window.create", "main", true, kStartPage, "Command window.create not allowed by ACL"},
      {"webview.create", "main", true, kStartPage, "Command webview.create not allowed by ACL"},
      {"window.set_title", "main", true, kStartPage, "Command window.set_title not allowed by ACL"},
      {"window.set_size", "main", true, kStartPage, "Command window.set_size not allowed by ACL"},
      {"opener.open_path", "main", true, kStartPage, "Command opener.open_path not allowed by ACL"},
      {"", "main", true, kStartPage, "Command  not allowed by ACL"},
      // The start page's own address does not make a page local: the shell's flag does.
      {"window.title", "main", false, kStartPage, "Command window.title not allowed by ACL"},
      {"dramabox_clear_login", "main", false, kStartPage,
       "Command dramabox_clear_login not allowed by ACL"},
      {"window.title", "other", true, kStartPage, "Command window.title not allowed by ACL"},
  };
  for (const auto& c : cases)
    check(c);
}

TEST(AccessPolicy, EveryBuiltInOperationIsForTheLocalMainPageOnly) {
  std::set<std::string_view> seen;
  for (const auto& family : mx::policy::builtin_families()) {
    for (const auto command : family.commands) {
      EXPECT_TRUE(seen.insert(command).second) << "named twice: " << command;
      const std::string name(command);
      const auto refused = not_allowed_text(command);
      check({name.c_str(), "main", true, kStartPage, kAllowed});
      check({name.c_str(), "main", false, "http://127.0.0.1:8765/", refused.c_str()});
      check({name.c_str(), "other", true, kStartPage, refused.c_str()});
    }
  }
}

} // namespace
