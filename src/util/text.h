#pragma once
// Unicode text helpers: UTF-8 / UTF-16 conversion, full lower-case mapping, White_Space trimming.
#include <string>
#include <string_view>

#include "util/result.h"

namespace k7::text {

// Appends code point `c` (at most U+10FFFF, not a surrogate) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Strict UTF-16 → UTF-8: an unpaired surrogate fails.
Result<std::string> utf16_to_utf8(std::u16string_view s);
// Lossy UTF-16 → UTF-8: each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view s);
// Lossy UTF-8 → UTF-8: each maximal ill-formed subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s);
// UTF-8 → UTF-16 (invalid input is replaced with U+FFFD).
std::u16string utf8_to_utf16(std::string_view s);

// Full Unicode lower-case mapping (context-free, not locale-tailored), e.g. "İ" → "i̇".
std::string to_lower(std::string_view utf8);

// Removes leading and trailing characters that have the Unicode White_Space property.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace k7::text
