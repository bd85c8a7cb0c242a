// The window as the user left it: the record saved on close, its text form, and
// what the next start makes of it.
#pragma once

#include "platform/result.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mx::shell {

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Logical pixels. The size is the unmaximised one, also while maximised; a
// minimised window is never recorded. The position is the frame's top-left, where
// the display system tells it.
struct Geometry {
  int width = 0, height = 0;
  bool maximized = false;
  std::optional<Point> position;
  bool operator==(const Geometry&) const = default;
};

inline constexpr int kDefaultWidth = 1080;
inline constexpr int kDefaultHeight = 800;
// The saved text is a few short lines; anything longer is not ours.
inline constexpr std::size_t kGeometryTextLimit = 512;

// "width=W\nheight=H\nmaximized=0|1\n" and, with a position, "x=X\ny=Y\n".
std::string serialize_geometry(const Geometry& geometry);

// The record, or nothing for anything that is not exactly such text: unknown or
// repeated keys, numbers out of range, half a position, too long.
std::optional<Geometry> parse_geometry(std::string_view text);

// What to open with: the saved record when it is sane and, with a position, still
// on one of `monitors` (their work areas); otherwise `fallback` (by default 1080 x
// 800, no position: centred). A saved position is dropped when no monitor is known.
Geometry restored_geometry(const std::optional<Geometry>& saved, std::span<const Rect> monitors,
                           const Geometry& fallback = {kDefaultWidth, kDefaultHeight, false,
                                                       std::nullopt});

// The record's file in the user's state folder for `identifier` (made when missing).
Result<std::string> geometry_file(std::string_view identifier);

// What the file holds, or nothing when it is missing, unreadable or not a record.
std::optional<Geometry> load_geometry(const std::string& file);

// Replaces the file as one step: a crash leaves the old record or the new.
Result<void> save_geometry(const std::string& file, const Geometry& geometry);

} // namespace mx::shell
