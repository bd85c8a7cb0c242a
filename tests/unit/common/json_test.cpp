#include "platform/json.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct JsonCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(JsonStringLiteral, EscapesWhatJsonRequires) {
  const JsonCase cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote", "a\"b", R"("a\"b")"},
      {"backslash", "C:\\dir", R"("C:\\dir")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"U+0001", std::string("\x01", 1), R"("\u0001")"},
      {"U+001F", "\x1f", R"("\u001f")"},
      {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
      {"DEL and slash unchanged", "\x7f/", "\"\x7f/\""},
      {"Chinese unchanged", "后台退出了：exit code: 1", "\"后台退出了：exit code: 1\""},
      {"markup unchanged", "<b>&</b>", R"("<b>&</b>")"},
      // An OS message in a legacy locale: the literal stays valid UTF-8.
      {"Latin-1 byte", "Datei nicht gefunden: \xE4rger",
       "\"Datei nicht gefunden: \xEF\xBF\xBDrger\""},
      {"truncated sequence before a quote", "\xE6\"", "\"\xEF\xBF\xBD\\\"\""},
      {"encoded surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mx::json_string_literal(c.in), c.out) << c.name;
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"ASCII", "abc", "abc"},
      {"Chinese", "后台", "后台"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + fffd + "z"},
      {"truncated lead keeps the next byte", "\xE6\"", fffd + "\""},
      {"truncated at the end", "a\xE5\x90", "a" + fffd},
      {"overlong two bytes", "\xC0\xAF", fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"FF", "\xFF", fffd},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mx::decode_utf8_lossy(c.in), c.out) << c.name;
}

TEST(JsonStringParse, ReadsALiteralWhole) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string json;
    std::optional<std::string> text;
    bool well_formed;
  } cases[] = {
      {"plain", R"("dramabox_clear_login")", "dramabox_clear_login", true},
      {"white space around", " \t\"a\"\r\n", "a", true},
      {"NUL kept", R"("dramabox_clear_login\u0000")", std::string("dramabox_clear_login\0", 21),
       true},
      {"NUL then more", R"("a\u0000evil")", std::string("a\0evil", 6), true},
      {"escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", true},
      {"pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", true},
      {"raw non-ASCII", "\"后台\"", "后台", true},
      {"lone high", R"("a\ud800")", "a" + fffd, false},
      {"lone low", R"("\udc00b")", fffd + "b", false},
      {"high then a letter escape", R"("\ud800\u0041")", fffd + "A", false},
      {"reversed pair", R"("\ude00\ud83d")", fffd + fffd, false},
      {"raw invalid byte", "\"a\xFF\"", "a" + fffd, false},
      {"unterminated", R"("abc)", std::nullopt, false},
      {"raw control", "\"a\nb\"", std::nullopt, false},
      {"bad escape", R"("\x41")", std::nullopt, false},
      {"short unicode escape", R"("\u12")", std::nullopt, false},
      {"trailing text", R"("a" "b")", std::nullopt, false},
      {"not a string", "42", std::nullopt, false},
      {"empty", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto got = mx::parse_json_string(c.json);
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.name;
    if (!got)
      continue;
    EXPECT_EQ(got->text, *c.text) << c.name;
    EXPECT_EQ(got->well_formed, c.well_formed) << c.name;
  }
}

TEST(JsonStringParse, ReadsALiteralInsideLongerText) {
  const struct {
    std::string text;
    std::size_t pos;
    std::optional<std::string> got;
    std::size_t after; // where reading stopped; `pos` unchanged on failure
  } cases[] = {
      {R"(f("a\"b", 1))", 2, "a\"b", 8},  {R"(x = "\ud800";)", 4, "\xEF\xBF\xBD", 12},
      {R"(f( "a"))", 2, std::nullopt, 2}, // no blanks skipped: the quote must be at pos
      {R"(f("a)", 2, std::nullopt, 2},    {R"("a")", 3, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    std::size_t pos = c.pos;
    const auto got = mx::read_json_string(c.text, pos);
    ASSERT_EQ(got.has_value(), c.got.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->text, *c.got) << c.text;
    }
    EXPECT_EQ(pos, c.after) << c.text;
  }
}

TEST(JsonStringParse, ReadsBackWhatTheLiteralWrote) {
  for (const std::string& text : {std::string("a\0b", 3), std::string("\x01\x1f\x7f"),
                                  std::string("后台退出了：\"x\"\\"), std::string()}) {
    const auto back = mx::parse_json_string(mx::json_string_literal(text));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->text, text);
    EXPECT_TRUE(back->well_formed);
  }
}

} // namespace
