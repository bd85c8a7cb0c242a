// The child command line must survive the parser every Windows program uses.
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

namespace {

using mx::platform::win::build_command_line;

// Builds command lines with build_command_line and splits them again with CommandLineToArgvW,
// expecting the same arguments back. This list feeds the round trip, one argument at a time and
// then all together; the other tests pin the exact quoting.
const std::vector<std::string> nasty_arguments = {
    "",
    "plain",
    "two words",
    "tab\there",
    "  leading and trailing  ",
    "say \"hi\"",
    "\"",
    "\"\"",
    "trailing\\",
    "trailing two\\\\",
    "with space\\",
    "C:\\Program Files\\x\\",
    "back\\\"quote",
    "back\\\\\"quote two",
    "\\\\server\\share",
    "a\\b c\\d",
    "%PATH%",
    "^&|<>",
    "中文 参数",
    "emoji \xF0\x9F\x98\x80",
    "--port",
    "8000",
};

// Converts to UTF-16 for the system parser and back again, so the non-ASCII arguments test both
// conversions too.
std::vector<std::string> parse(const std::string& command_line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(mx::platform::win::widen(command_line).c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i)
    out.push_back(mx::platform::win::narrow(argv[i]));
  // CommandLineToArgvW returns the pointers and strings in one block, which the caller frees with
  // LocalFree.
  LocalFree(argv);
  return out;
}

TEST(CommandLine, EveryNastyArgumentParsesBackUnchanged) {
  for (const auto& arg : nasty_arguments) {
    // The trailing "next" exposes quoting that runs on: if the closing quote were escaped by a
    // final backslash, the two arguments would merge.
    const auto line = build_command_line("C:\\dir\\prog.exe", {arg, "next"});
    EXPECT_EQ(parse(line), (std::vector<std::string>{"C:\\dir\\prog.exe", arg, "next"}))
        << "argument [" << arg << "] as " << line;
  }
  auto all = nasty_arguments;
  const auto line = build_command_line("C:\\dir\\prog.exe", all);
  all.insert(all.begin(), "C:\\dir\\prog.exe");
  EXPECT_EQ(parse(line), all) << line;
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"", "\"\""},       {"plain", "plain"}, {"a b", "\"a b\""},       {"a\tb", "\"a\tb\""},
      {"a\"b", "a\\\"b"}, {"x\\", "x\\"},     {"x y\\", "\"x y\\\\\""}, {"a\\\"b", "a\\\\\\\"b"},
      {"a\\b", "a\\b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_command_line("p", {c.arg}), "\"p\" " + c.quoted) << c.arg;
}

TEST(CommandLine, ProgramIsAlwaysQuoted) {
  EXPECT_EQ(build_command_line("python", {}), "\"python\"");
  EXPECT_EQ(build_command_line("C:\\My Apps\\python.exe", {"-m", "uvicorn"}),
            "\"C:\\My Apps\\python.exe\" -m uvicorn");
  EXPECT_EQ(parse(build_command_line("C:\\My Apps\\python.exe", {"-m"}))[0],
            "C:\\My Apps\\python.exe");
}

} // namespace
