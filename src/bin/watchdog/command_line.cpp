/*
 * Reads the overlay's process ID from UTF-16 arguments and recognises its executable by file name.
 * `parse_target_pid` trims with `trim`, accepts one leading '+' and accumulates decimal digits.
 * `is_overlay_executable` takes the text after the last slash and compares it in ASCII-only case.
 */
#include "bin/watchdog/command_line.h"

namespace k7::watchdog {
namespace {

// The characters with the Unicode White_Space property (all in the Basic Multilingual Plane).
bool is_white_space(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

char16_t ascii_lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

}  // namespace

std::uint32_t parse_target_pid(std::u16string_view argument) {
  std::u16string_view digits = trim(argument);
  // Only one '+' is dropped, so "++5" reaches the digit loop and gives 0.
  if (!digits.empty() && digits.front() == u'+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char16_t c : digits) {
    // Surrogates (paired or not) and every other non-digit fail here, so invalid UTF-16 never reads as a
    // number.
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
    // Checking after each digit keeps `value` within 64 bits. For example, "4294967296" exceeds
    // UINT32_MAX on its last digit and gives 0.
    if (value > UINT32_MAX) return 0;
  }
  return std::uint32_t(value);
}

std::uint32_t target_pid_from_args(std::span<const std::u16string_view> args) {
  return args.size() < 2 ? 0 : parse_target_pid(args[1]);
}

bool equals_ignore_ascii_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::u16string_view file_name_of(std::u16string_view path) {
  // Both '\\' and '/' count as separators; "C:\\a/b.exe" gives "b.exe".
  std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

bool is_overlay_executable(std::u16string_view path) {
  std::u16string_view name = file_name_of(path);
  return equals_ignore_ascii_case(name, kOverlayExecutable) ||
         equals_ignore_ascii_case(name, kOverlaySecondExecutable);
}

}  // namespace k7::watchdog
