/*
 * Builds the one-line error texts of the Win32 layer and converts text between UTF-16 and UTF-8
 * with the system's converters. system_error_text, hresult_text and last_error_text all end in
 * message_with_code. It asks FormatMessageW for the system's message, trims the trailing line
 * break and spaces, and appends the code in hexadecimal. The UTF-8 conversions share convert,
 * which asks for the needed size first and then fills a string of exactly that size.
 */
#include "platform/win32/win32_error.h"

#include <windows.h>

#include <cstdio>

namespace k7::platform::win32 {
namespace {

// WideCharToMultiByte into a string of the right size; nothing when the conversion fails.
bool convert(std::wstring_view text, DWORD flags, std::string& out) {
  out.clear();
  // An empty input succeeds with an empty string, because WideCharToMultiByte reports size 0 for
  // it, which would otherwise read as failure.
  if (text.empty()) return true;
  const int size = WideCharToMultiByte(CP_UTF8, flags, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  out.resize(std::size_t(size));
  // Succeeds only when the second call writes exactly the size the first one reported.
  return WideCharToMultiByte(CP_UTF8, flags, text.data(), int(text.size()), out.data(), size, nullptr, nullptr) ==
         size;
}

std::string message_with_code(DWORD message_id, HRESULT code) {
  wchar_t* buffer = nullptr;
  // ALLOCATE_BUFFER makes the system allocate `buffer` (hence the cast of its address), and it is
  // freed with LocalFree below; IGNORE_INSERTS leaves placeholders as written, since no arguments
  // are passed.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      message_id, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view message(buffer ? buffer : L"", buffer ? length : 0);
  // System messages end in "\r\n": "Access is denied.\r\n" becomes "Access is denied." before the
  // code is appended.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string text = message.empty() ? "Unknown error" : to_utf8(message);
  LocalFree(buffer);
  char hresult[16];
  // Eight hexadecimal digits, so Win32 code 5 prints as 0x80070005; the unsigned cast prints a
  // negative HRESULT as its bit pattern.
  std::snprintf(hresult, sizeof hresult, "0x%08X", unsigned(code));
  return text + " (" + hresult + ")";
}

}  // namespace

std::string system_error_text(std::uint32_t code) {
  // The message is looked up by the raw Win32 code, while the printed code is its HRESULT form.
  return message_with_code(code, HRESULT_FROM_WIN32(code));
}

std::string hresult_text(std::int32_t hresult) {
  return message_with_code(DWORD(hresult), hresult);
}

std::string last_error_text() {
  return system_error_text(GetLastError());
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  convert(text, 0, out);
  return out;
}

Result<std::string> to_utf8_strict(std::wstring_view text) {
  std::string out;
  if (!convert(text, WC_ERR_INVALID_CHARS, out)) return fail_text(last_error_text());
  return out;
}

std::wstring to_utf16(std::string_view text) {
  std::wstring out;
  if (text.empty()) return out;
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  if (size <= 0) return out;
  out.resize(std::size_t(size));
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

}  // namespace k7::platform::win32
