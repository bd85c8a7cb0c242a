#include "app/app.h"

#include <gtest/gtest.h>

namespace {

struct SemverCase {
  const char* text;
  bool valid;
  unsigned major = 0, minor = 0, patch = 0;
  const char* pre = "";
  const char* build = "";
};

TEST(ParseSemver, AcceptsOnlyMajorMinorPatchWithOptionalParts) {
  const SemverCase cases[] = {
      {"0.1.4", true, 0, 1, 4},
      {"10.20.30", true, 10, 20, 30},
      {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
      {"1.2.3+build.5", true, 1, 2, 3, "", "build.5"},
      {"1.2.3-beta+exp.sha", true, 1, 2, 3, "beta", "exp.sha"},
      {"", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"-1.2.3", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"v1.2.3", false},
      {"99999999999.0.0", false},
  };
  for (const auto& c : cases) {
    const auto v = mx::app::parse_semver(c.text);
    ASSERT_EQ(v.has_value(), c.valid) << c.text;
    if (!v)
      continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre_release, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
  }
}

TEST(AppIdentity, CarriesTheParsedVersion) {
  const auto id = mx::app::app_identity();
  EXPECT_EQ(id.version, "0.1.4");
  EXPECT_EQ(id.semver.major, 0u);
  EXPECT_EQ(id.semver.minor, 1u);
  EXPECT_EQ(id.semver.patch, 4u);
  EXPECT_TRUE(id.semver.pre_release.empty());
  EXPECT_TRUE(id.semver.build.empty());
}

} // namespace
