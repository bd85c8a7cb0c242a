#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace {

using mx::shell::judge_navigation;
using mx::shell::NavigationRules;
using V = mx::shell::NavigationVerdict;

const char* name(V v) {
  switch (v) {
  case V::Load:
    return "Load";
  case V::OpenInBrowser:
    return "OpenInBrowser";
  case V::OpenWithSystem:
    return "OpenWithSystem";
  case V::Refuse:
    return "Refuse";
  }
  return "?";
}

TEST(Navigation, OnlyTheAppsOwnOriginsLoadInTheWindow) {
  const NavigationRules rules{{"marlowix://localhost", "http://127.0.0.1:8765"}};
  struct Case {
    const char* url;
    V verdict;
  } const cases[] = {
      // The app's own pages, in any spelling of the same origin.
      {"marlowix://localhost/index.html", V::Load},
      {"http://127.0.0.1:8765/", V::Load},
      {"http://127.0.0.1:8765/deep/page?x=1#top", V::Load},
      {"HTTP://127.0.0.1:8765/x", V::Load},
      {"http://0x7f.0.0.1:8765/", V::Load},
      {"http://user:pw@127.0.0.1:8765/", V::Load},
      {"about:blank", V::Load},
      {"about:blank#x", V::Load},
      // Other sites, other local servers, other ports and hosts of the loopback:
      // the default browser.
      {"https://example.com/", V::OpenInBrowser},
      {"http://example.com/a?b", V::OpenInBrowser},
      {"http://127.0.0.1:8766/", V::OpenInBrowser},
      {"http://127.0.0.1/", V::OpenInBrowser},
      {"https://127.0.0.1:8765/", V::OpenInBrowser},
      {"http://localhost:8765/", V::OpenInBrowser},
      {"http://[::1]:8765/", V::OpenInBrowser},
      {"http://127.0.0.1:8765@evil.test/", V::OpenInBrowser},
      // Schemes the desktop hands to its mail or phone program.
      {"mailto:someone@example.com?subject=hi", V::OpenWithSystem},
      {"MAILTO:someone@example.com", V::OpenWithSystem},
      {"tel:+15550100", V::OpenWithSystem},
      // Everything else goes nowhere.
      {"file:///etc/passwd", V::Refuse},
      {"file://127.0.0.1/x", V::Refuse},
      {"data:text/html,<b>x</b>", V::Refuse},
      {"javascript:alert(1)", V::Refuse},
      {"blob:http://127.0.0.1:8765/0f0e", V::Refuse},
      {"about:srcdoc", V::Refuse},
      {"about:config", V::Refuse},
      {"about:blankx", V::Refuse},
      {"marlowix://elsewhere/index.html", V::Refuse},
      {"ftp://example.com/file", V::Refuse},
      {"ws://127.0.0.1:8765/", V::Refuse},
      {"sms:+15550100", V::Refuse},
      {"vscode://file/x", V::Refuse},
      {"ms-settings:", V::Refuse},
      {"", V::Refuse},
      {"relative/path", V::Refuse},
      {"http://exa mple.com/", V::Refuse},
      {"http://example.com/\xC3\xA9", V::Refuse},
      {"http://127.0.0.1:99999/", V::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(name(judge_navigation(c.url, rules)), name(c.verdict)) << c.url;
}

// Before the hand-over only the start page is the app's; after it, nothing else
// of 127.0.0.1 is.
TEST(Navigation, TheBackendLoadsOnlyOnceItsOriginIsKnown) {
  const NavigationRules before{{"marlowix://localhost"}};
  EXPECT_EQ(judge_navigation("http://127.0.0.1:8765/", before), V::OpenInBrowser);
  EXPECT_EQ(judge_navigation("marlowix://localhost/index.html", before), V::Load);
  const NavigationRules none{};
  EXPECT_EQ(judge_navigation("marlowix://localhost/index.html", none), V::Refuse);
  // A default port spelled out is the same origin.
  const NavigationRules port80{{"http://127.0.0.1:80"}};
  EXPECT_EQ(judge_navigation("http://127.0.0.1/", port80), V::Load);
  // An allowed origin that cannot be read admits nothing.
  const NavigationRules broken{{"not an origin"}};
  EXPECT_EQ(judge_navigation("http://127.0.0.1:8765/", broken), V::OpenInBrowser);
}

} // namespace
