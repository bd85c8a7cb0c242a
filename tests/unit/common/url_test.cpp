/*
 * Runs tables of addresses through read_url() and origin_of() and compares what they make of them.
 * Each read_url() row goes through check(), which expects either a refusal or an exact scheme,
 * host and port. The tables cover how an address is split, how different spellings of a host
 * become one, and which IPv6 forms are accepted. The last test covers origin_of(), which puts
 * scheme, host and port together again and gives an empty string where there is no such origin.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using mx::platform::read_url;

struct ReadCase {
  const char* in;
  const char* scheme; // nullptr: refused
  const char* host;   // nullptr: no authority
  int port;           // -1: none (not given, or the default)
};

void check(const ReadCase& c) {
  const auto url = read_url(c.in);
  if (!c.scheme) {
    // The message reads `url->host` although a refusal has none. That is fine, because the
    // streamed part is evaluated only when the expectation fails, and then there is a value.
    EXPECT_FALSE(url.has_value()) << c.in << " read as host " << url->host.value_or("<none>");
    return;
  }
  // A failed ASSERT leaves check() only, so the calling loop still tries the remaining rows.
  ASSERT_TRUE(url.has_value()) << c.in;
  EXPECT_EQ(url->scheme, c.scheme) << c.in;
  EXPECT_EQ(url->host, c.host ? std::optional<std::string>(c.host) : std::nullopt) << c.in;
  // Compared as optionals, so "no port" stays apart from port 0, which is a port like any other.
  EXPECT_EQ(url->port, c.port < 0 ? std::nullopt : std::optional<std::uint16_t>(c.port)) << c.in;
}

TEST(ReadUrl, ReadsSchemeHostAndPort) {
  const ReadCase cases[] = {
      {"http://127.0.0.1:8765/", "http", "127.0.0.1", 8765},
      {"http://localhost:5173/deep/x.html?a=1&b=2#top", "http", "localhost", 5173},
      {"https://example.com/", "https", "example.com", -1},
      {"http://h:0/", "http", "h", 0},
      {"http://h:65535/", "http", "h", 65535},
      // The default port is no port.
      {"http://h:80/", "http", "h", -1},
      {"http://h:0080/", "http", "h", -1},
      {"https://h:443", "https", "h", -1},
      {"https://h:80/", "https", "h", 80},
      {"http://h:443/", "http", "h", 443},
      {"http://h:/x", "http", "h", -1},
      // The host is what follows the last '@'; '#', '?' and '\' end the authority.
      {"http://user:pw@127.0.0.1:8765/", "http", "127.0.0.1", 8765},
      {"http://127.0.0.1:1@evil.test/", "http", "evil.test", -1},
      {"http://a@b@localhost/", "http", "localhost", -1},
      {"http://a#@evil.test/", "http", "a", -1},
      {"http://a?@evil.test/", "http", "a", -1},
      {"http://a\\@evil.test/", "http", "a", -1},
      // Other schemes: the authority as written, or none.
      {"mailto:someone@example.com", "mailto", nullptr, -1},
      {"MAILTO:a@b", "mailto", nullptr, -1},
      {"mailto:///x", "mailto", "", -1},
      {"mailto://host/", "mailto", "host", -1},
      {"tel:+86-10-1234-5678", "tel", nullptr, -1},
      {"about:blank", "about", nullptr, -1},
      {"blob:http://127.0.0.1:8765/0f0e", "blob", nullptr, -1},
      {"marlowix://localhost/index.html", "marlowix", "localhost", -1},
      {"file:///etc/passwd", "file", "", -1},
      // Refused: not an absolute address, or not printable ASCII.
      {"", nullptr, nullptr, -1},
      {"127.0.0.1:8765", nullptr, nullptr, -1},
      {"/index.html", nullptr, nullptr, -1},
      {"1http://h/", nullptr, nullptr, -1},
      {"null", nullptr, nullptr, -1},
      {" http://127.0.0.1:8765/", nullptr, nullptr, -1},
      {"http://127.0.0.1:8765/a b", nullptr, nullptr, -1},
      {"http://local\thost/", nullptr, nullptr, -1},
      {"http://127.0.0.1:8765/\n", nullptr, nullptr, -1},
      {"http://127.0.0.1/\xc3\xa9", nullptr, nullptr, -1},
      // Refused: a missing host or a bad port.
      {"http://", nullptr, nullptr, -1},
      {"http:///", nullptr, nullptr, -1},
      {"http://@/", nullptr, nullptr, -1},
      {"http://user@/", nullptr, nullptr, -1},
      {"http://:80/", nullptr, nullptr, -1},
      {"http://h:65536/", nullptr, nullptr, -1},
      {"http://h:99999/", nullptr, nullptr, -1},
      {"http://h:8a/", nullptr, nullptr, -1},
      {"http://h:-1/", nullptr, nullptr, -1},
      {"http://h:1:2/", nullptr, nullptr, -1},
  };
  for (const auto& c : cases)
    check(c);
}

// Spellings the URL standard folds into one host are folded the same way, so a
// check against "127.0.0.1" or "localhost" cannot be walked around, nor fail for
// the backend in another spelling.
TEST(ReadUrl, FoldsSpellingsOfOneHost) {
  const ReadCase cases[] = {
      {"HTTP://LocalHost:1", "http", "localhost", 1},
      {"http:\\\\127.0.0.1\\a", "http", "127.0.0.1", -1},
      {"http:127.0.0.1", "http", "127.0.0.1", -1},
      {"http:///x/y", "http", "x", -1},
      {"http://%31%32%37.0.0.1/", "http", "127.0.0.1", -1},
      {"http://%6c%6F%63alhost/", "http", "localhost", -1},
      {"http://ex%2Eample/", "http", "ex.ample", -1},
      // IPv4 in every form the standard reads.
      {"http://2130706433/", "http", "127.0.0.1", -1},
      {"http://0x7f.1/", "http", "127.0.0.1", -1},
      {"http://0X7F.0.0.1/", "http", "127.0.0.1", -1},
      {"http://0177.0.0.1/", "http", "127.0.0.1", -1},
      {"http://127.1/", "http", "127.0.0.1", -1},
      {"http://127.0.1/", "http", "127.0.0.1", -1},
      {"http://127.0.0.1./", "http", "127.0.0.1", -1},
      {"http://0x/", "http", "0.0.0.0", -1},
      {"http://4294967295/", "http", "255.255.255.255", -1},
      {"http://127.0.65535/", "http", "127.0.255.255", -1},
      {"http://0x1g/", "http", "0x1g", -1},
      {"http://4294967296/", nullptr, nullptr, -1},
      {"http://256.0.0.1/", nullptr, nullptr, -1},
      {"http://127.0.0.256/", nullptr, nullptr, -1},
      {"http://127.0.65536/", nullptr, nullptr, -1},
      {"http://1.2.3.4.5/", nullptr, nullptr, -1},
      {"http://1..2/", nullptr, nullptr, -1},
      {"http://09.0.0.1/", nullptr, nullptr, -1},
      // A name whose last label is a number must be an address.
      {"http://evil.127.0.0.1/", nullptr, nullptr, -1},
      {"http://127.0.0.1.evil.test/", "http", "127.0.0.1.evil.test", -1},
      {"http://localhost.evil.test/", "http", "localhost.evil.test", -1},
      // A name keeps its trailing dot: "localhost." is another host.
      {"http://localhost./", "http", "localhost.", -1},
      // What a name may not hold, escaped or not, and any non-ASCII host.
      {"http://a<b/", nullptr, nullptr, -1},
      {"http://a^b/", nullptr, nullptr, -1},
      {"http://%zz/", nullptr, nullptr, -1},
      {"http://%25/", nullptr, nullptr, -1},
      {"http://%00/", nullptr, nullptr, -1},
      {"http://%20localhost/", nullptr, nullptr, -1},
      {"http://%ff/", nullptr, nullptr, -1},
      {"http://%ef%bc%91%ef%bc%92%ef%bc%97.0.0.1/", nullptr, nullptr, -1},
      {"http://\xef\xbc\xac\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c"
       "host/",
       nullptr, nullptr, -1},
      {"http://b\xc3\xbc"
       "cher.test/",
       nullptr, nullptr, -1},
  };
  for (const auto& c : cases)
    check(c);
}

TEST(ReadUrl, AcceptsOnlyValidIpv6Addresses) {
  // An accepted address is lower-cased but not shortened, so "[0:0:0:0:0:0:0:1]" and "[::1]" stay
  // different strings to a caller comparing hosts. A dotted IPv4 tail takes the place of two of
  // the eight groups: it fits after six, not after seven. "::" must stand for at least one group,
  // so it is refused beside eight written ones.
  const ReadCase cases[] = {
      {"http://[::1]:5/", "http", "[::1]", 5},
      {"http://[0:0:0:0:0:0:0:1]/", "http", "[0:0:0:0:0:0:0:1]", -1},
      {"http://[::ffff:127.0.0.1]/", "http", "[::ffff:127.0.0.1]", -1},
      {"http://[1:0:0:2::3:0]/", "http", "[1:0:0:2::3:0]", -1},
      {"http://[ABCD::]/", "http", "[abcd::]", -1},
      {"http://[1:2:3:4:5:6:7:8]/", "http", "[1:2:3:4:5:6:7:8]", -1},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", "http", "[1:2:3:4:5:6:1.2.3.4]", -1},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, -1},
      {"http://[1::2:3:4:5:6:7:8]/", nullptr, nullptr, -1},
      {"http://[::1::]/", nullptr, nullptr, -1},
      {"http://[:1]/", nullptr, nullptr, -1},
      {"http://[1:]/", nullptr, nullptr, -1},
      {"http://[12345::]/", nullptr, nullptr, -1},
      {"http://[::1/", nullptr, nullptr, -1},
      {"http://[::1]x/", nullptr, nullptr, -1},
      {"http://[]/", nullptr, nullptr, -1},
      {"http://[127.0.0.1]/", nullptr, nullptr, -1},
      {"http://[::127.0.0.01]/", nullptr, nullptr, -1},
      {"http://[::1.2.3]/", nullptr, nullptr, -1},
      {"http://[::1.2.3.4.5]/", nullptr, nullptr, -1},
      {"http://[::1.2.3.256]/", nullptr, nullptr, -1},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr, -1},
      {"http://::1/", nullptr, nullptr, -1},
  };
  for (const auto& c : cases)
    check(c);
}

// As a page's own origin reads: the bridge's origin is compared with it.
TEST(OriginOf, IsWhatAPageReportsAsItsOrigin) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://[::1]:8765/", "http://[::1]:8765"},
      {"http://[::1]/deep/path?q=[1]", "http://[::1]"},
      {"HTTP://[2001:DB8::1]:1/", "http://[2001:db8::1]:1"},
      {"http://127.0.0.1:8765/a?b#c", "http://127.0.0.1:8765"},
      {"http://LocalHost:80/", "http://localhost"},
      {"https://user@example.com:8443/", "https://example.com:8443"},
      {"marlowix://localhost/index.html", "marlowix://localhost"},
      {"file:///tmp/page.html", ""},
      {"about:blank", ""},
      {"index.html", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mx::platform::origin_of(c.url), c.origin) << c.url;
}

} // namespace
