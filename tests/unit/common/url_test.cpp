#include "app/url.h"
#include "app/url_pattern.h"

#include <gtest/gtest.h>

namespace {

using mx::app::parse_url;
using mx::app::UrlPattern;

struct ParseCase {
  const char* in;
  const char* href; // nullptr: the parser fails
};

TEST(UrlParse, SerialisesAsTheStandardDoes) {
  const ParseCase cases[] = {
      {"http://127.0.0.1:8765/", "http://127.0.0.1:8765/"},
      {"HTTP://LocalHost:80/a/../b/./c?x=1#y", "http://localhost/b/c?x=1#y"},
      {"https://h:443", "https://h/"},
      {"http://h:0080/", "http://h/"},
      {"http://h:/x", "http://h/x"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:65536/", nullptr},
      {"http://h:8a/", nullptr},
      {"  http://h/\t\n ", "http://h/"},
      {"http://h/a%2e%2E/..", "http://h/"},
      {"http://h/%2e/x", "http://h/x"},
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/?q r'#f g", "http://h/?q%20r%27#f%20g"},
      // Slashes before the authority: any run of '/' and '\' for special schemes.
      {"http:\\\\127.0.0.1\\a\\b", "http://127.0.0.1/a/b"},
      {"http:127.0.0.1", "http://127.0.0.1/"},
      {"http:///x/y", "http://x/y"},
      // Userinfo: the host is what follows the last '@'.
      {"http://127.0.0.1:1@evil.test/", "http://127.0.0.1:1@evil.test/"},
      {"http://a@b@localhost/", "http://a%40b@localhost/"},
      {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
      {"http://@/", nullptr},
      {"http://user@/", nullptr},
      {"http://:80/", nullptr},
      {"http:///", nullptr},
      // '#' and '?' end the authority, so what follows is no host.
      {"http://a#@evil.test/", "http://a/#@evil.test/"},
      {"http://a?@evil.test/", "http://a/?@evil.test/"},
      {"http://a b/", nullptr},
      {"http://a<b/", nullptr},
      {"http://%zz/", nullptr},
      {"http://%25/", nullptr},
      {"http://%00/", nullptr},
      {"http://ex%2Eample/", "http://ex.ample/"},
      // Non-special schemes keep their path opaque.
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"tel:+1-555", "tel:+1-555"},
      {"about:blank", "about:blank"},
      {"data:text/html,hi", "data:text/html,hi"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"blob:http://127.0.0.1/uuid", "blob:http://127.0.0.1/uuid"},
      {"foo://h:1/x", "foo://h:1/x"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/etc", "file:///etc"},
      // No base URL: relative input fails.
      {"/index.html", nullptr},
      {"127.0.0.1:8765", nullptr},
      {"", nullptr},
      {"1http://h/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.in);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << c.in << " -> " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.in;
    EXPECT_EQ(url->href(), c.href) << c.in;
  }
}

struct HostCase {
  const char* in;
  const char* host; // nullptr: the URL fails
};

TEST(UrlParse, CanonicalisesHosts) {
  const HostCase cases[] = {
      // IPv4 in every form the standard reads.
      {"http://2130706433/", "127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://0X7F.0.0.1/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://127.0.1/", "127.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://0x/", "0.0.0.0"},
      {"http://4294967295/", "255.255.255.255"},
      {"http://4294967296/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://127.0.0.256/", nullptr},
      {"http://127.0.65535/", "127.0.255.255"},
      {"http://127.0.65536/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://1..2/", nullptr},
      {"http://09.0.0.1/", nullptr},
      {"http://0x1g/", "0x1g"},
      // A name whose last label is a number must be an address.
      {"http://evil.127.0.0.1/", nullptr},
      {"http://127.0.0.1.evil.test/", "127.0.0.1.evil.test"},
      {"http://localhost.evil.test/", "localhost.evil.test"},
      // Percent-decoding comes first, then the same rules.
      {"http://%31%32%37.0.0.1/", "127.0.0.1"},
      {"http://%6c%6F%63alhost/", "localhost"},
      // Domains: lowercased, the trailing dot kept.
      {"http://LOCALHOST/", "localhost"},
      {"http://localhost./", "localhost."},
      // Full-width forms and ideographic full stops map to ASCII.
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97\xe3\x80\x82\xef\xbc\x90\xef\xbc\x8e"
       "\xef\xbc\x90\xef\xbd\xa1\xef\xbc\x91/",
       "127.0.0.1"},
      {"http://\xef\xbc\xac\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c"
       "host/",
       "localhost"},
      // Other Unicode is refused rather than guessed at; broken UTF-8 fails as well.
      {"http://b\xc3\xbc"
       "cher.test/",
       nullptr},
      {"http://%ff/", nullptr},
      // IPv6: compressed, lowercase, embedded IPv4 read.
      {"http://[::1]:5/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
      {"http://[1:0:0:2::3:0]/", "[1::2:0:0:3:0]"},
      {"http://[1:0:0:0:0:0:0:0]/", "[1::]"},
      {"http://[ABCD::]/", "[abcd::]"},
      {"http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[::1::]/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[127.0.0.1]/", nullptr},
      {"http://[::127.0.0.01]/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.in);
    if (!c.host) {
      EXPECT_FALSE(url.has_value()) << c.in << " -> " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.in;
    EXPECT_EQ(url->host.value_or("<none>"), c.host) << c.in;
  }
}

TEST(UrlParse, KeepsThePortOnlyWhenNotTheDefault) {
  EXPECT_FALSE(parse_url("http://h:80/")->port.has_value());
  EXPECT_EQ(parse_url("https://h:80/")->port, 80);
  EXPECT_FALSE(parse_url("https://h:443/")->port.has_value());
  EXPECT_EQ(parse_url("http://h:443/")->port, 443);
  EXPECT_EQ(parse_url("foo://h:80/")->port, 80);
}

// ---- patterns ---------------------------------------------------------------

struct ComponentsCase {
  const char* pattern;
  // protocol, username, password, hostname, port, pathname, search, hash
  std::array<const char*, 8> components;
};

TEST(UrlPatternParse, FillsOmittedComponentsAsTheConstructorStringDoes) {
  const ComponentsCase cases[] = {
      // A port wildcard and nothing after it: every path, query and fragment.
      {"http://127.0.0.1:*", {"http", "*", "*", "127.0.0.1", "*", "*", "*", "*"}},
      {"http://127.0.0.1:*/*", {"http", "*", "*", "127.0.0.1", "*", "/*", "*", "*"}},
      {"http://localhost:*", {"http", "*", "*", "localhost", "*", "*", "*", "*"}},
      // A hostname without a port means the default port only.
      {"https://*", {"https", "*", "*", "*", "", "*", "*", "*"}},
      // No authority: the hostname is empty, and with it the port.
      {"mailto:*", {"mailto", "*", "*", "", "", "*", "*", "*"}},
      // A search or hash right after the host fixes the path ("/" when special).
      {"http://h?x", {"http", "*", "*", "h", "", "/", "x", "*"}},
      {"http://h#x", {"http", "*", "*", "h", "", "/", "", "x"}},
      {"foo://h#x", {"foo", "*", "*", "h", "", "", "", "x"}},
      // Credentials, and literals canonicalised like URL values.
      {"HTTP://u:1@LocalHost:80/a", {"http", "u", "1", "localhost", "", "/a", "*", "*"}},
      {"http://2130706433:8080/", {"http", "*", "*", "127.0.0.1", "8080", "/", "*", "*"}},
      {"http://[::1]:*", {"http", "*", "*", "[::1]", "*", "*", "*", "*"}},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error().text;
    for (int i = 0; i < UrlPattern::kComponents; ++i)
      EXPECT_EQ(p->component(UrlPattern::Component(i)), c.components[i])
          << c.pattern << " component " << i;
  }
}

TEST(UrlPatternParse, RefusesWhatItCannotMatchFaithfully) {
  for (const char* pattern :
       {"/relative/*", "http://h:port", "http://h/(\\d+)", "http://h/{a}?", "http://h/*?",
        "http://h/a+", "http://h:99999", "http://h:x*", "http://a b/", "http://h\\"})
    EXPECT_FALSE(UrlPattern::parse(pattern).ok()) << pattern;
}

struct MatchCase {
  const char* pattern;
  const char* url;
  bool match;
};

TEST(UrlPatternMatch, ComparesEveryComponentOfTheParsedUrl) {
  const MatchCase cases[] = {
      {"http://127.0.0.1:*", "http://127.0.0.1:8765/", true},
      {"http://127.0.0.1:*", "http://127.0.0.1/", true},
      {"http://127.0.0.1:*", "http://127.0.0.1:1/deep/path?q=1#f", true},
      {"http://127.0.0.1:*", "http://user:pw@127.0.0.1:5/", true},
      {"http://127.0.0.1:*", "http://127.0.0.1.evil.test/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:1@evil.test/", false},
      {"http://127.0.0.1:*", "https://127.0.0.1/", false},
      {"http://127.0.0.1:*", "http://127.0.0.2/", false},
      {"http://127.0.0.1:*", "not a url", false},
      {"http://127.0.0.1:*/*", "http://127.0.0.1:9/a/b", true},
      {"http://127.0.0.1:*/*", "http://127.0.0.1:9", true},
      {"http://h:8080/*", "http://h:8080/x", true},
      {"http://h:8080/*", "http://h:8081/x", false},
      {"http://h:80/*", "http://h/x", true},
      {"https://*", "https://example.com/a?b#c", true},
      {"https://*", "https://example.com:8443/", false},
      {"https://*", "http://example.com/", false},
      {"mailto:*", "mailto:", true},
      {"mailto:*", "MAILTO:a@b", true},
      {"mailto:*", "mailto://h/", false},
      {"http://*.test/", "http://a.b.test/", true},
      {"http://*.test/", "http://test/", false},
      {"http://a*b*c/", "http://abc/", true},
      {"http://a*b*c/", "http://axbyc/", true},
      {"http://a*b*c/", "http://acb/", false},
      {"http://h/a*a", "http://h/a", false},
      {"http://h/a*a", "http://h/aa", true},
      {"http://h/\\*", "http://h/*", true},
      {"http://h/\\*", "http://h/x", false},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error().text;
    EXPECT_EQ(p->matches(std::string_view(c.url)), c.match) << c.pattern << " vs " << c.url;
  }
}

} // namespace
