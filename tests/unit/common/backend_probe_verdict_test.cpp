/*
 * Checks the verdict on a raw health answer, which is a plain search of the bytes and not a parse
 * of HTTP or JSON: it needs "200" somewhere and the word ok in double quotes, in either case.
 */
#include "backend/probe.h"

#include <gtest/gtest.h>

namespace mx::backend {
namespace {

// Since the status line has no special standing, a 503 passes when "200" turns up elsewhere, even
// inside 1200. Invalid UTF-8 around the matches does no harm. The last row gives its length, 8,
// because a plain literal would end at the NUL.
TEST(HealthVerdict, Table) {
  const std::string ok_answer = "HTTP/1.1 200 OK\r\ncontent-length: 16\r\n\r\n{\"status\": \"ok\"}";
  const struct {
    const char* name;
    std::string answer;
    bool healthy;
  } cases[] = {
      {"ordinary answer", ok_answer, true},
      {"empty", "", false},
      {"200 only in the body", "HTTP/1.1 503 x\r\n\r\n{\"n\": 1200, \"s\": \"ok\"}", true},
      {"503 with content length 200",
       "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 200\r\n\r\n\"ok\"", true},
      {"OK in capitals, quoted", "HTTP/1.1 200 OK\r\n\r\n{\"status\": \"OK\"}", true},
      {"mixed case", "HTTP/1.1 200\r\n\r\n\"oK\"", true},
      {"ok without quotes", "HTTP/1.1 200 OK\r\n\r\n{status: ok}", false},
      {"ok quoted on one side", "HTTP/1.1 200 OK\r\n\r\n\"ok", false},
      {"quoted ok, no 200", "HTTP/1.1 500 Error\r\n\r\n{\"status\": \"ok\"}", false},
      {"20 0 split", "HTTP/1.1 20 0\r\n\r\n\"ok\"", false},
      {"quoted word longer", "HTTP/1.1 200\r\n\r\n\"okay\"", false},
      {"non-ASCII capital is not folded", "200 \"\xC3\x96K\"", false},
      {"invalid byte before the quote", "200 \xE6\"ok\"", true},
      {"invalid bytes around",
       "\xFF\xFE"
       "200\x80\"ok\"\xC0",
       true},
      {"NUL inside", std::string("200\0\"ok\"", 8), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_healthy_answer(c.answer), c.healthy) << c.name;
}

} // namespace
} // namespace mx::backend
