/*
 * Converts text between UTF-8 and UTF-16, checks UTF-8, lowercases it and trims white space. UTF-8
 * is decoded one code point at a time by next_code_point through ICU's U8_NEXT, and UTF-16 by
 * walk_utf16, which pairs surrogates; both feed append_utf8 or the UTF-16 encoder. Ill-formed
 * input becomes U+FFFD in the lossy functions and an error or false in the strict ones. to_lower
 * uses ICU case mapping, and trim_white_space uses ICU's White_Space property.
 */
#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace k7::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; on ill-formed input returns -1 and advances past the maximal subpart.
// ICU indexes with 32-bit integers, so it is handed the at most four bytes one code point can take from s[i]:
// the offsets stay small whatever the size of the text.
int32_t next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t idx = 0;
  // The caller must keep i below s.size(). U8_NEXT stores a negative value for an ill-formed
  // sequence and always advances idx by at least one, so each caller's loop makes progress.
  const int32_t length = int32_t(std::min<std::size_t>(4, s.size() - i));
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + i), idx, length, c);
  i += std::size_t(idx);
  return c;
}

template <class OnUnit>
bool walk_utf16(std::u16string_view s, OnUnit&& on_code_point) {
  bool clean = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      on_code_point(char32_t(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      clean = false;
      on_code_point(kReplacement);
    } else {
      on_code_point(u);
    }
  }
  return clean;
}

}  // namespace

// Picks one to four bytes by the size of the value: U+00E9 becomes 0xC3 0xA9 (0xC0 | 3, then 0x80
// | 0x29).
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// Empty text is valid; the check stops at the first ill-formed sequence.
bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (next_code_point(s, i) < 0) return false;
  }
  return true;
}

Result<std::string> utf16_to_utf8(std::u16string_view s) {
  std::string out;
  // The reserve is a lower bound, because each UTF-16 unit becomes at least one byte.
  out.reserve(s.size());
  if (!walk_utf16(s, [&](char32_t c) { append_utf8(out, c); })) {
    return fail_text("invalid utf-16: lone surrogate found");
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  walk_utf16(s, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    int32_t c = next_code_point(s, i);
    append_utf8(out, c < 0 ? kReplacement : char32_t(c));
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    int32_t c = next_code_point(s, i);
    char32_t cp = c < 0 ? kReplacement : char32_t(c);
    // A code point above the Basic Multilingual Plane is split into a surrogate pair, the inverse
    // of walk_utf16's join.
    if (cp >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  std::u16string src = utf8_to_utf16(utf8);
  // The first buffer allows three units per input unit plus 8. On overflow ICU returns the length
  // it needs, and the second pass uses exactly that length.
  std::vector<UChar> dst(src.size() * 3 + 8);
  UErrorCode err = U_ZERO_ERROR;
  // The root locale ("") gives the default full mapping, including multi-unit results.
  int32_t n = u_strToLower(dst.data(), int32_t(dst.size()), reinterpret_cast<const UChar*>(src.data()),
                           int32_t(src.size()), "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    dst.resize(std::size_t(n));
    err = U_ZERO_ERROR;
    n = u_strToLower(dst.data(), int32_t(dst.size()), reinterpret_cast<const UChar*>(src.data()),
                     int32_t(src.size()), "", &err);
  }
  // On any other ICU failure the input is returned unchanged.
  if (U_FAILURE(err)) return std::string(utf8);
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(dst.data()), std::size_t(n)));
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  // Leading trimming stops at the first ill-formed sequence or at the first code point that is not
  // white space.
  while (begin < s.size()) {
    std::size_t i = begin;
    int32_t c = next_code_point(s, i);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    int32_t c = next_code_point(s, i);
    // `i != end` stops trimming when the decoded sequence does not end exactly at `end`. Example:
    // "a" followed by C2 A0 (no-break space) steps back from byte 2 to byte 1, decodes U+00A0,
    // which ends at 3 and is white space, so end becomes 1.
    if (c < 0 || i != end || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace k7::text
