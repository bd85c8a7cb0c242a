// JSON, UTF-8 and hex text helpers: the one home for each, used by the failure
// report, the probe, the policy's URL reader, the page-command channel and the
// Windows start page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mx {

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `cp` (at most U+10FFFF; the caller has refused surrogates).
void append_utf8(std::string& out, char32_t cp);

// The value of one hex digit (either case), or -1.
int hex_digit(char c);

// Appends `byte` as two lowercase hex digits.
void append_hex_byte(std::string& out, unsigned char byte);

// `text` as a JSON string literal: quotes, backslash, \b \t \n \f \r, other
// controls below U+0020 as \u00XX (lowercase hex); everything else unchanged in
// UTF-8. Invalid UTF-8 sequences become U+FFFD, so the literal is always valid.
std::string json_string_literal(std::string_view text);

// A JSON string literal read back.
struct JsonString {
  std::string text;        // UTF-8; an unpaired surrogate or an invalid byte reads as U+FFFD
  bool well_formed = true; // false when the literal held either
};

// The string literal that starts at text[pos] (the opening quote); `pos` is left
// after the closing quote. Nothing when it is not a valid literal. Whether a
// literal that is not well-formed is refused or shown with U+FFFD is the caller's
// rule.
std::optional<JsonString> read_json_string(std::string_view text, std::size_t& pos);

// The one string literal `json` consists of (white space around it allowed);
// nothing when it is not valid JSON of that form.
std::optional<JsonString> parse_json_string(std::string_view json);

// The string member `key` of the JSON object `json`; nothing when it is absent,
// not a string, not well-formed Unicode, or the text is not a well-formed object.
std::optional<std::string> json_string_member(std::string_view json, std::string_view key);

} // namespace mx
