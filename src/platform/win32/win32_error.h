#pragma once
// Texts of Windows errors as the overlay reports them, and the text conversions of the Win32 layer.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace k7::platform::win32 {

// The system's message for a Win32 error code followed by the code as an HRESULT in parentheses,
// e.g. "Access is denied. (0x80070005)".
std::string system_error_text(std::uint32_t code);

// The same for an HRESULT (its own message and code).
std::string hresult_text(std::int32_t hresult);

// system_error_text of GetLastError().
std::string last_error_text();

// UTF-16 → UTF-8 through the system's converter; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

// UTF-16 → UTF-8, strictly: an unpaired surrogate fails with the system's text.
Result<std::string> to_utf8_strict(std::wstring_view text);

// UTF-8 → UTF-16; ill-formed sequences become U+FFFD.
std::wstring to_utf16(std::string_view text);

}  // namespace k7::platform::win32
