#include "platform/json.h"

#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases)
    EXPECT_EQ(mx::json_string_literal(c.in), c.out) << c.name;
}

} // namespace
