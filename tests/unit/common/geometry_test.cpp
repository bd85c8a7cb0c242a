/*
 * Checks that a window geometry survives being written as text and read back, that malformed text
 * is rejected whole, and that a saved geometry is restored only where the window can be reached.
 * Results are compared through show(), so the tests lean on serialize_geometry, whose exact output
 * is pinned once against a literal.
 */
#include "shell/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using mx::shell::Geometry;
using mx::shell::parse_geometry;
using mx::shell::Point;
using mx::shell::Rect;
using mx::shell::restored_geometry;
using mx::shell::serialize_geometry;

// Has to equal the built-in default of restored_geometry, because the table below calls it without
// a third argument.
const Geometry kDefault{1080, 800, false, std::nullopt};

// Gives both sides of a comparison as readable text. "nothing" cannot be mistaken for a geometry,
// whose text starts with "width=".
std::string show(const std::optional<Geometry>& g) {
  if (!g)
    return "nothing";
  return serialize_geometry(*g);
}

TEST(Geometry, TextRoundTrips) {
  const Geometry cases[] = {
      {1280, 900, false, std::nullopt},
      {1280, 900, true, Point{-1500, 20}},
      {320, 240, false, Point{0, 0}},
  };
  for (const auto& g : cases)
    EXPECT_EQ(show(parse_geometry(serialize_geometry(g))), show(g));
  // A round trip alone would also pass if writer and reader changed together, so the stored format
  // is fixed here: key order, 1 for true, and a line end after the last value.
  EXPECT_EQ(serialize_geometry({1280, 900, true, Point{10, -20}}),
            "width=1280\nheight=900\nmaximized=1\nx=10\ny=-20\n");
}

TEST(Geometry, AnythingButTheExactTextIsNothing) {
  // The first three lines are valid by themselves; the 600 blank lines after them must make the
  // whole text invalid.
  const std::string long_text = "width=1280\nheight=900\nmaximized=0\n" + std::string(600, '\n');
  // One bad line discards everything, with no partial result. A position needs both x and y or
  // neither, and a minus sign is fine for a position but not for a size.
  const char* const cases[] = {
      "",
      "\n",
      "width=1280\nheight=900\n",                          // no state
      "width=1280\nheight=900\nmaximized=0",               // cut short
      "width=1280\nheight=900\nmaximized=2\n",             // not a flag
      "width=1280\nheight=900\nmaximized=0\nx=10\n",       // half a position
      "width=1280\nwidth=1280\nheight=900\nmaximized=0\n", // repeated
      "width=1280\nheight=900\nmaximized=0\ncolour=red\n", // unknown key
      "width=+1280\nheight=900\nmaximized=0\n",
      "width= 1280\nheight=900\nmaximized=0\n",
      "width=1280 \nheight=900\nmaximized=0\n",
      "width=12a0\nheight=900\nmaximized=0\n",
      "width=99999999999999999999\nheight=900\nmaximized=0\n",
      "width=-5\nheight=900\nmaximized=0\n",
      "width=1280\r\nheight=900\r\nmaximized=0\r\n",
      "width=1280\nheight=900\nmaximized=0\nx=10\ny=9999999\n",
      "width\nheight=900\nmaximized=0\n",
      "=1280\nheight=900\nmaximized=0\n",
      "\x89PNG\r\n\x1a\n",
  };
  for (const char* text : cases)
    EXPECT_EQ(show(parse_geometry(text)), "nothing") << text;
  EXPECT_EQ(show(parse_geometry(long_text)), "nothing");
  // The keys may come in any order.
  EXPECT_EQ(show(parse_geometry("maximized=1\ny=5\nheight=700\nx=4\nwidth=900\n")),
            show(Geometry{900, 700, true, Point{4, 5}}));
}

TEST(Geometry, RestoresOnlyWhatTheUserCanReach) {
  // Two monitors side by side, the second one's work area below a 30 px panel.
  const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 30, 1280, 994}};
  struct Case {
    const char* what;
    std::optional<Geometry> saved;
    std::vector<Rect> monitors;
    // An unreachable position gives up the saved size too and yields the whole default. Only when
    // no monitor is known is the size kept and the position dropped.
    Geometry expected;
  } const cases[] = {
      {"first start", std::nullopt, two, kDefault},
      {"size only", Geometry{1400, 900, false, std::nullopt}, two,
       Geometry{1400, 900, false, std::nullopt}},
      {"maximised keeps its normal size", Geometry{1400, 900, true, std::nullopt}, two,
       Geometry{1400, 900, true, std::nullopt}},
      {"on the first monitor", Geometry{1000, 700, false, Point{100, 50}}, two,
       Geometry{1000, 700, false, Point{100, 50}}},
      {"on the second monitor", Geometry{1000, 700, false, Point{2000, 100}}, two,
       Geometry{1000, 700, false, Point{2000, 100}}},
      {"mostly off the right edge, its left still reachable",
       Geometry{1000, 700, false, Point{3100, 100}}, two,
       Geometry{1000, 700, false, Point{3100, 100}}},
      {"a monitor that is gone", Geometry{1000, 700, false, Point{4000, 100}}, two, kDefault},
      {"left of every monitor", Geometry{1000, 700, false, Point{-2000, 100}}, two, kDefault},
      {"only a sliver on screen", Geometry{1000, 700, false, Point{-960, 100}}, two, kDefault},
      {"title bar above the screen", Geometry{1000, 700, false, Point{100, -300}}, two, kDefault},
      {"title bar under the panel", Geometry{1000, 700, false, Point{2000, 0}}, two, kDefault},
      {"below every monitor", Geometry{1000, 700, false, Point{100, 1060}}, two, kDefault},
      {"no monitor known: the size only",
       Geometry{1000, 700, false, Point{100, 50}},
       {},
       Geometry{1000, 700, false, std::nullopt}},
      {"too small", Geometry{100, 700, false, std::nullopt}, two, kDefault},
      {"too short", Geometry{1000, 100, false, std::nullopt}, two, kDefault},
      {"absurd", Geometry{16385, 900, false, std::nullopt}, two, kDefault},
      {"zero", Geometry{0, 0, false, std::nullopt}, two, kDefault},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(restored_geometry(c.saved, c.monitors)), show(c.expected)) << c.what;
  // The caller's default stands in for the built-in one.
  const Geometry other{800, 600, false, std::nullopt};
  // Nothing was saved here, so the result can only come from the third argument.
  EXPECT_EQ(show(restored_geometry(std::nullopt, two, other)), show(other));
}

} // namespace
