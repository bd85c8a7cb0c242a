/*
 * Feeds a table of stored texts to parse_remembered_port() and expects a port only for plain
 * decimal digits from 1024 to 65535, with at most one newline after them. Signs, spaces, hex, a
 * carriage return or a second newline must give nullopt, not a partly read number.
 */
#include "backend/launch.h"

#include <gtest/gtest.h>

namespace mx::backend {
namespace {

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
