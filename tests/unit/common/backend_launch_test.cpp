/*
 * Checks what the backend would be started with and where it would be reached, without starting
 * it. launch_plan's result is compared field by field, and the address is checked for a given
 * port. The port itself comes from one of two sources tested here: a free one picked at run time,
 * or one parsed from remembered text.
 */
#include "backend/launch.h"
#include "backend/supervisor.h"

#include <gtest/gtest.h>

namespace mx::backend {
namespace {

TEST(LaunchPlan, CommandDirectoryAndEnvironment) {
  const auto plan = launch_plan("/opt/my app/server/.venv/bin/python3", "/opt/my app",
                                "/opt/my app/dist/ui", 8080);
  EXPECT_EQ(plan.program, "/opt/my app/server/.venv/bin/python3");
  // Compared as a whole, so order counts too. The port is the last argument, which
  // PortInPlainDecimal relies on when it reads args.back().
  const std::vector<std::string> args = {
      "-m", "uvicorn", "server.app:app", "--host", "127.0.0.1", "--port", "8080"};
  EXPECT_EQ(plan.args, args);
  EXPECT_EQ(plan.cwd, "/opt/my app");
  // Stops the test on a wrong count, since the lines below index the entries.
  ASSERT_EQ(plan.env.size(), 3u);
  EXPECT_EQ(plan.env[0].name, "QUARN_STATIC");
  EXPECT_EQ(plan.env[0].value, "/opt/my app/dist/ui");
  EXPECT_EQ(plan.env[1].name, "PYTHONUNBUFFERED");
  EXPECT_EQ(plan.env[1].value, "1");
  EXPECT_EQ(plan.env[2].name, "QUARN_CATALOG_CACHE");
  EXPECT_EQ(plan.env[2].value, "0");
  EXPECT_TRUE(plan.no_window);
  EXPECT_TRUE(plan.contained);
  EXPECT_FALSE(plan.discard_output); // the backend's streams are the launcher's
}

TEST(LaunchPlan, PortInPlainDecimal) {
  // The first element names std::pair so that the list's type can be deduced; bare braces alone
  // would not give one.
  for (auto [port, text] : {std::pair{1, "1"}, {1024, "1024"}, {65535, "65535"}})
    EXPECT_EQ(launch_plan("python", ".", "./dist/ui", static_cast<std::uint16_t>(port)).args.back(),
              text);
}

TEST(LaunchPlan, BareNameAndRelativeFolderKeptAsGiven) {
  const auto plan = launch_plan("python", ".", "./dist/ui", 5000);
  EXPECT_EQ(plan.program, "python");
  EXPECT_EQ(plan.cwd, ".");
  EXPECT_EQ(plan.env[0].value, "./dist/ui");
}

TEST(BackendAddress, LoopbackWithPort) {
  EXPECT_EQ(backend_address(8765), "http://127.0.0.1:8765/");
}

TEST(PickFreePort, ChoosesANonZeroPort) {
  auto first = pick_free_port();
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_NE(*first, 0);
  auto second = pick_free_port();
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_NE(*second, 0);
}

// Accepted are plain digits from 1024 to 65535 with at most one line feed after them. Signs,
// spaces, hex, CR LF and a second line feed are refused, and a number too long for any integer
// type gives no port instead of wrapping round.
TEST(RememberedPort, OnlyAPlainPortInRange) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"8080\n", 8080},
      {"8080", 8080},
      {"1024", 1024},
      {"65535\n", 65535},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"1023", std::nullopt},
      {"65536", std::nullopt},
      {"0", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-8080", std::nullopt},
      {"+8080", std::nullopt},
      {" 8080", std::nullopt},
      {"8080 ", std::nullopt},
      {"8080\n\n", std::nullopt},
      {"80a0", std::nullopt},
      {"0x1f90", std::nullopt},
      {"8080\r\n", std::nullopt},
      {"\x00\x01", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_remembered_port(c.text), c.port) << '"' << c.text << '"';
}

} // namespace
} // namespace mx::backend
