// JSON text helpers shared by the failure report and page-command answers.
#pragma once

#include <string>
#include <string_view>

namespace mx {

// `text` (UTF-8) as a JSON string literal: quotes, backslash, \b \t \n \f \r, other
// controls below U+0020 as \u00XX (lowercase hex); everything else unchanged.
std::string json_string_literal(std::string_view text);

} // namespace mx
