/*
 * Checks two pure text helpers on literal input, with no window involved. One pulls the heading
 * and status texts out of an HTML page, or gives nothing when either cannot be read. The other
 * sorts an address into start page or external, or refuses it.
 */
#include "shell/windows/start_page_parsing.h"

#include <gtest/gtest.h>

namespace {

using mx::shell::win::AddressKind;
using mx::shell::win::classify_address;
using mx::shell::win::start_page_texts;

TEST(StartPageTexts, ReadsHeadingAndStatusFromThePage) {
  const std::string page = "<!doctype html>\r\n<html lang=\"zh-CN\"><head><title>Marlowix</title>"
                           "<style>h1 { margin: 0 0 12px; }</style></head>\r\n<body><main>\r\n"
                           "<h1>Marlowix</h1>\r\n<p id=\"status\">程序正在启动</p>\r\n</main>"
                           "<script>window.setStatus = function (t) {};</script></body></html>";
  auto texts = start_page_texts(page);
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->heading, "Marlowix");
  EXPECT_EQ(texts->status, "程序正在启动");
}

// Line breaks and outer spaces are trimmed and the double space before the quote becomes one.
// Decimal 20013 and hexadecimal 6587 give the two Chinese characters, while an unknown entity
// stays as written.
TEST(StartPageTexts, DecodesEntitiesAndCollapsesBlanks) {
  auto texts = start_page_texts("<h1 class=\"x\">\n  A &amp; B\n</h1><div id=\"status\">"
                                "&lt;&#20013;&#x6587;&gt;  &quot;q&quot; &bogus;</div>");
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->heading, "A & B");
  EXPECT_EQ(texts->status, "<中文> \"q\" &bogus;");
}

// In the third page both opening tags are present but the h1 is never closed, which also counts as
// missing.
TEST(StartPageTexts, NothingWhenAnElementIsMissing) {
  EXPECT_FALSE(start_page_texts("<h1>Marlowix</h1>"));
  EXPECT_FALSE(start_page_texts("<p id=\"status\">x</p>"));
  EXPECT_FALSE(start_page_texts("<h1>Marlowix<p id=\"status\">x</p>"));
  EXPECT_FALSE(start_page_texts(std::string("\x1b\x02\x80\x05", 4))); // compressed bytes
}

TEST(Addresses, StartPageBrowserOrRefused) {
  struct Case {
    const char* url;
    bool ok;
    AddressKind kind;
  } cases[] = {
      {"http://127.0.0.1:8123/", true, AddressKind::External},
      {"HTTPS://example.test/a?b", true, AddressKind::External},
      {"index.html", true, AddressKind::StartPage},
      {"/index.html", true, AddressKind::StartPage},
      {"other.html", false, {}},
      {"file:///C:/x", false, {}},
      {"javascript:alert(1)", false, {}},
      {"http://", false, {}},
      {"http:///path", false, {}},
      {"http://host/a b", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto kind = classify_address(c.url, "index.html");
    // Stops at the first wrong verdict, so the kind is read only from a successful result; the
    // empty kind in refused rows is never compared.
    ASSERT_EQ(kind.ok(), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(*kind, c.kind) << c.url;
    }
  }
}

} // namespace
