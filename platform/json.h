// JSON and UTF-8 text helpers shared by the failure report, the probe and the
// page-command channel with its plug-ins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mx {

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// `text` as a JSON string literal: quotes, backslash, \b \t \n \f \r, other
// controls below U+0020 as \u00XX (lowercase hex); everything else unchanged in
// UTF-8. Invalid UTF-8 sequences become U+FFFD, so the literal is always valid.
std::string json_string_literal(std::string_view text);

// A JSON string literal read back.
struct JsonString {
  std::string text;        // UTF-8; an unpaired surrogate or an invalid byte reads as U+FFFD
  bool well_formed = true; // false when the literal held either
};

// The one string literal `json` consists of (white space around it allowed);
// nothing when it is not valid JSON of that form.
std::optional<JsonString> parse_json_string(std::string_view json);

// The string member `key` of the JSON object `json`; nothing when it is absent,
// not a string, not well-formed Unicode, or the text is not a well-formed object.
std::optional<std::string> json_string_member(std::string_view json, std::string_view key);

} // namespace mx
