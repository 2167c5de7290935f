// k7::text::to_lower for the Win32 test programs, which link the capture core without k7_util's ICU-based source:
// the system's invariant lower-case mapping (LCMapStringEx), the simple one-to-one mapping, which is all the
// titles of these tests need.
#include <windows.h>

#include "platform/win32/win32_error.h"
#include "util/text.h"

namespace k7::text {

std::string to_lower(std::string_view utf8) {
  std::wstring text = platform::win32::to_utf16(utf8);
  std::wstring lower(text.size(), L'\0');
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), int(text.size()), lower.data(),
                              int(lower.size()), nullptr, nullptr, 0);
  if (n <= 0) return std::string(utf8);
  lower.resize(std::size_t(n));
  return platform::win32::to_utf8(lower);
}

}  // namespace k7::text
