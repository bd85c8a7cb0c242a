// What the user reads when a start fails: the failure text, then the line of
// the backend's own output that says why, and where the whole log is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mx::backend {

// Characters of the backend's line shown in the window; the log has all of it.
inline constexpr std::size_t kDetailCap = 200;

// From the backend's last lines of output (oldest first): for a Python
// traceback the exception line at its end, else the last line with more than
// blanks. Returned as valid UTF-8 without control characters, terminal colour
// codes or bidirectional overrides and isolates, cut to kDetailCap characters
// ("…" marks the cut). Empty when there is no such line.
std::string last_meaningful_line(const std::vector<std::string>& tail);

// `failure`, then `last_line` and "<log_label><log_path>" on lines of their
// own, each left out when empty.
std::string failure_status_text(std::string_view failure, std::string_view last_line,
                                std::string_view log_label, std::string_view log_path);

} // namespace mx::backend
