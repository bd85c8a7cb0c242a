/*
 * Carries the window's geometry from one run to the next: it is written as text, parsed back, and
 * then judged against the monitors present. Parsing is all or nothing, so a truncated or malformed
 * file gives no record rather than a half-filled one. Parsing and judging are separate steps: a
 * width of 0 parses, but restored_geometry turns it down through sane_size. Nothing is kept
 * between calls.
 */
#include "shell/geometry.h"

#include "platform/fs.h"
#include "platform/paths.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace mx::shell {

namespace {

// Smaller than this is no working window; larger than this no display has.
constexpr int kMinWidth = 320, kMinHeight = 240;
// Also the parser's upper limit for width and height.
constexpr int kMaxSide = 16384;
// Positions beyond this are no desktop's coordinates.
constexpr int kMaxCoordinate = 65536;
// How much of the window must lie on one monitor for the user to reach it.
constexpr int kReachWidth = 100, kReachHeight = 50;

std::optional<int> read_int(std::string_view text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() == '+')
    return std::nullopt;
  // from_chars stops at the first character it can't use, so "12px" is caught by ptr != end, and a
  // number too big for int by ec.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < low || value > high)
    return std::nullopt;
  return value;
}

bool sane_size(const Geometry& g) {
  return g.width >= kMinWidth && g.height >= kMinHeight && g.width <= kMaxSide &&
         g.height <= kMaxSide;
}

bool reachable(const Rect& window, const Rect& monitor) {
  // 64 bits: the sums of two in-range ints fit, whatever the monitor reports.
  const std::int64_t left = std::max<std::int64_t>(window.x, monitor.x);
  const std::int64_t top = std::max<std::int64_t>(window.y, monitor.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{window.x} + window.width,
                                                    std::int64_t{monitor.x} + monitor.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{window.y} + window.height,
                                                     std::int64_t{monitor.y} + monitor.height);
  // Without overlap a difference is zero or negative and fails. On a monitor 1920 wide at x 0, a
  // window 800 wide at x 1820 shows 100 pixels and passes; at x 1900 it shows 20 and fails.
  return right - left >= std::min(kReachWidth, window.width) &&
         bottom - top >= std::min(kReachHeight, window.height) &&
         // The title bar, at the window's top, must be on it as well.
         window.y >= monitor.y && window.y < std::int64_t{monitor.y} + monitor.height;
}

} // namespace

std::string serialize_geometry(const Geometry& g) {
  std::string out = "width=" + std::to_string(g.width) + "\nheight=" + std::to_string(g.height) +
                    "\nmaximized=" + (g.maximized ? "1" : "0") + "\n";
  // Both coordinates are written or neither, as parse_geometry refuses one alone.
  if (g.position)
    out += "x=" + std::to_string(g.position->x) + "\ny=" + std::to_string(g.position->y) + "\n";
  return out;
}

std::optional<Geometry> parse_geometry(std::string_view text) {
  if (text.size() > kGeometryTextLimit)
    return std::nullopt;
  // An empty slot means the key has not been seen yet, which is how repeated and absent keys are
  // detected. Keys may come in any order.
  std::optional<int> width, height, maximized, x, y;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    if (eol == text.npos)
      return std::nullopt; // cut short
    const auto line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    const auto eq = line.find('=');
    if (eq == line.npos)
      return std::nullopt;
    const auto key = line.substr(0, eq);
    const auto value = line.substr(eq + 1);
    std::optional<int>* slot = nullptr;
    // These limits serve width and height; the other keys narrow or widen them, so "maximized=2"
    // is refused.
    int low = 0, high = kMaxSide;
    if (key == "width") {
      slot = &width;
    } else if (key == "height") {
      slot = &height;
    } else if (key == "maximized") {
      slot = &maximized;
      high = 1;
    } else if (key == "x" || key == "y") {
      slot = key == "x" ? &x : &y;
      low = -kMaxCoordinate;
      high = kMaxCoordinate;
    } else {
      return std::nullopt;
    }
    if (slot->has_value())
      return std::nullopt;
    *slot = read_int(value, low, high);
    if (!slot->has_value())
      return std::nullopt;
  }
  // Empty text skips the loop and is refused here, as is a record with "x" but no "y".
  if (!width || !height || !maximized || x.has_value() != y.has_value())
    return std::nullopt;
  Geometry g{*width, *height, *maximized == 1, std::nullopt};
  // Testing x is enough: the check above has made sure that y is present with it.
  if (x)
    g.position = Point{*x, *y};
  return g;
}

Geometry restored_geometry(const std::optional<Geometry>& saved, std::span<const Rect> monitors,
                           const Geometry& fallback) {
  if (!saved || !sane_size(*saved))
    return fallback;
  Geometry g = *saved;
  if (!g.position)
    return g;
  if (monitors.empty()) {
    // Only the position goes; the saved size and maximised flag are still used.
    g.position.reset(); // nothing to check it against
    return g;
  }
  const Rect window{g.position->x, g.position->y, g.width, g.height};
  // One monitor must satisfy the test alone: a window showing 60 pixels of width on each of two
  // monitors is not reachable. Failing it discards the whole record, size included.
  const bool on_screen = std::any_of(monitors.begin(), monitors.end(),
                                     [&](const Rect& m) { return reachable(window, m); });
  return on_screen ? g : fallback;
}

Result<std::string> geometry_file(std::string_view identifier) {
  auto base = platform::user_state_dir();
  if (!base)
    return base.error();
  const auto dir = platform::join(*base, identifier);
  // The folder is made before the path is returned, so a later save finds it in place; the file
  // itself may not exist yet.
  if (auto made = platform::make_folders(dir); !made)
    return made.error();
  return platform::join(dir, "window-state");
}

std::optional<Geometry> load_geometry(const std::string& file) {
  auto text = platform::read_small_file(file, kGeometryTextLimit);
  // A failed read and a bad record look the same to the caller, and restored_geometry answers both
  // with its fallback.
  if (!text)
    return std::nullopt;
  return parse_geometry(*text);
}

Result<void> save_geometry(const std::string& file, const Geometry& geometry) {
  return platform::write_file_atomically(file, serialize_geometry(geometry));
}

} // namespace mx::shell
