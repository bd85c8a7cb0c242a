// The run's secret and the login folder on their way to the backend: drawn
// from the system, put in the backend's environment, carried by the probe.
#include "backend/launch.h"
#include "backend/probe.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace mx::backend {
namespace {

TEST(RunSecret, HexFromTheSystemNeverTheSameTwice) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto hex = platform::random_hex(kTokenBytes);
    ASSERT_TRUE(hex.ok()) << hex.error().text;
    EXPECT_EQ(hex->size(), 64u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
    seen.insert(*hex);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RunSecret, TheLaunchPlanAlwaysSetsBothEmptyWhenNone) {
  const struct {
    std::string login, token;
  } cases[] = {{"", ""}, {"/home/u/.local/share/x/cache/dramabox/webview", std::string(64, 'a')}};
  for (const auto& c : cases) {
    const auto plan = launch_plan("py", "/app", "/app/dist/ui", 4242, c.login, c.token);
    std::map<std::string, std::string> env;
    for (const auto& v : plan.env)
      env[v.name] = v.value;
    const std::map<std::string, std::string> expected = {
        {"QUARN_STATIC", "/app/dist/ui"}, {"PYTHONUNBUFFERED", "1"}, {"QUARN_CATALOG_CACHE", "0"},
        {"QUARN_LOGIN_PROFILE", c.login}, {"QUARN_TOKEN", c.token},
    };
    EXPECT_EQ(env, expected);
    EXPECT_EQ(plan.args.back(), "4242"); // the secret is never on the command line
  }
}

TEST(RunSecret, TheHealthRequestCarriesItInAHeader) {
  EXPECT_EQ(health_request(""), kHealthRequest);
  EXPECT_EQ(health_request("0123abcd"), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "X-Quarn-Token: 0123abcd\r\nConnection: close\r\n\r\n");
}

} // namespace
} // namespace mx::backend
